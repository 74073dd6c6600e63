// The UI Automation pattern interfaces the provider implements, in their published method
// order; mingw-w64's headers do not declare them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <ole2.h>
#include <uiautomationcore.h>

namespace kivo::windows {

// The layout is a binary contract: clients call through the vtable by slot number, and IUnknown
// takes slots 0 to 2, so Invoke has to be slot 3. Adding, reordering or overloading a virtual
// method in this or the other interfaces here, or giving one a virtual destructor, would make
// clients call the wrong function.
struct IInvokeProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
struct IToggleProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
  // The published signature takes a pointer to an enumeration. An int has the same size and
  // passing convention, so the slot stays compatible without the enumeration being declared. The
  // other state, unit and endpoint parameters here rely on the same thing.
  virtual HRESULT STDMETHODCALLTYPE get_ToggleState(int* state) = 0;
};
struct ISelectionItemProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* selected) = 0;
  // A pointer returned through an out parameter carries a reference that the caller releases, so
  // an implementation adds one before storing it.
  virtual HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** out) = 0;
};
struct IRangeValueProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* readOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};
struct IValueProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
  // The string is a fresh BSTR that the caller frees, so an implementation must not return one it
  // keeps.
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* readOnly) = 0;
};
struct IExpandCollapseProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Expand() = 0;
  virtual HRESULT STDMETHODCALLTYPE Collapse() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpandCollapseState(int* state) = 0;
};
struct ISelectionProvider : IUnknown {
  // Returns an array of IUnknown pointers; the caller destroys the array, and that releases the
  // elements in it.
  virtual HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanSelectMultiple(BOOL* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSelectionRequired(BOOL* out) = 0;
};
struct IScrollItemProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView() = 0;
};

struct IRawElementProviderHwndOverride : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetOverrideProviderForHwnd(HWND hwnd,
                                                               IRawElementProviderSimple** out) = 0;
};
// Unlike the pattern interfaces above, this is implemented by an object of its own, with its own
// reference count, because a client can hold several ranges over the same element. It stands
// before ITextProvider, whose methods hand it out.
struct ITextRangeProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(ITextRangeProvider** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(ITextRangeProvider* range, BOOL* out) = 0;
  // Endpoint 0 is the start of a range and 1 its end, here and in the two MoveEndpoint methods.
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, ITextRangeProvider* target,
                                                     int targetEndpoint, int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID id, VARIANT value, BOOL backward,
                                                  ITextRangeProvider** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                             ITextRangeProvider** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID id, VARIANT* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(int unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int endpoint, int unit, int count,
                                                       int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int endpoint, ITextRangeProvider* target,
                                                        int targetEndpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL alignToTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** out) = 0;
};
// Passed by value to RangeFromPoint, so the size and order of the members are part of the calling
// convention: two doubles, x first.
struct UiaPointD {
  double x, y;
};
struct ITextProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple* child,
                                                   ITextRangeProvider** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(UiaPointD point, ITextRangeProvider** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(int* out) = 0;
};

}  // namespace kivo::windows
