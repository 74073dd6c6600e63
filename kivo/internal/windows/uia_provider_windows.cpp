/*
 * Serves the window's accessibility tree to UI Automation clients. A uiaElement is the COM object
 * of one model element and bundles a facet for each interface it can offer, all sharing one
 * reference count, while text ranges are separate objects that hold their element. root() gives a
 * client its entry point and asks the content for a tree if there is none; update() passes new
 * trees to the model, which reports changes back through structureChanged, propertyChanged and the
 * like, and these raise the system's events. Client requests go the other way: they become
 * commands that act() sends to the content as surface events. Elements hold the provider and the
 * provider's map holds the elements, so destroy() is the step that ends a provider's work.
 */
#include "kivo/internal/windows/uia_provider_windows.h"

#include <oleauto.h>

#include <cmath>
#include <set>
#include <vector>

#include "kivo/internal/windows/ole_util_windows.h"
#include "kivo/internal/windows/uia_patterns_windows.h"

// UI Automation functions that mingw-w64 declares in a header C++ cannot compile, or not at
// all; the import library comes from uiautomationcore.def.
extern "C" {
LRESULT WINAPI UiaReturnRawElementProvider(HWND hwnd, WPARAM wParam, LPARAM lParam,
                                           IRawElementProviderSimple* el);
HRESULT WINAPI UiaHostProviderFromHwnd(HWND hwnd, IRawElementProviderSimple** provider);
HRESULT WINAPI UiaRaiseAutomationEvent(IRawElementProviderSimple* provider, int id);
HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent(IRawElementProviderSimple* provider, int id,
                                                      VARIANT oldValue, VARIANT newValue);
HRESULT WINAPI UiaRaiseStructureChangedEvent(IRawElementProviderSimple* provider, int type,
                                             int* runtimeId, int runtimeIdLen);
BOOL WINAPI UiaClientsAreListening();
HRESULT WINAPI UiaGetReservedMixedAttributeValue(IUnknown** out);
HRESULT WINAPI UiaGetReservedNotSupportedValue(IUnknown** out);
}

namespace kivo::windows {

namespace {

// The position in this table is the interface number: query() passes the index both to
// uia::supports and to facetOf(). An entry must therefore stand at the index of its uia::Iface
// constant, or a client asking for one interface would get the vtable of another.
constexpr IID kIIDs[] = {
    {0xd6dd68d1, 0x86fd, 0x4332, {0x86, 0x66, 0x9a, 0xbe, 0xde, 0xa2, 0xd2, 0x4c}},  // Simple
    {0xf7063da8, 0x8359, 0x439c, {0x92, 0x97, 0xbb, 0xc5, 0x29, 0x9a, 0x7d, 0x87}},  // Fragment
    {0x620ce2a5, 0xab8f, 0x40a9, {0x86, 0xcb, 0xde, 0x3c, 0x75, 0x59, 0x9b, 0x58}},  // FragmentRoot
    {0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}},  // Invoke
    {0x56d00bd0, 0xc4f4, 0x433c, {0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92}},  // Toggle
    {0x2acad808, 0xb2d4, 0x452d, {0xa4, 0x07, 0x91, 0xff, 0x1a, 0xd1, 0x67, 0xb2}},  // SelectionItem
    {0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}},  // RangeValue
    {0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}},  // Value
    {0xd847d3a5, 0xcab0, 0x4a98, {0x8c, 0x32, 0xec, 0xb4, 0x5c, 0x59, 0xad, 0x24}},  // ExpandCollapse
    {0xfb8b03af, 0x3bdf, 0x48d4, {0xbd, 0x36, 0x1a, 0x65, 0x79, 0x3b, 0xe1, 0x68}},  // Selection
    {0x2360c714, 0x4bf1, 0x4b26, {0xba, 0x65, 0x9b, 0x21, 0x31, 0x61, 0x27, 0xeb}},  // ScrollItem
    {0x1d5df27c, 0x8947, 0x4425, {0xb8, 0xd9, 0x79, 0x78, 0x7b, 0xb4, 0x60, 0xb8}},  // HwndOverride
    {0x3589c92c, 0x63f3, 0x4367, {0x99, 0xbb, 0xad, 0xa6, 0x53, 0xb7, 0x7c, 0xf2}},  // Text
};
// Kept out of the table because a range is not a facet of an element; textRange answers for it in
// its own QueryInterface.
constexpr IID kIIDTextRange = {
    0x5347ad7b, 0xc355, 0x46f8, {0xaf, 0xf5, 0x90, 0x90, 0x33, 0x58, 0x2f, 0x63}};

// One COM interface of an element. It has no count of its own: the three IUnknown methods go to
// the owner e, so a reference taken through any facet keeps the whole element alive. Their bodies
// come after uiaElement, which is still incomplete here.
template <class I>
struct facet : I {
  uiaElement* e = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
};

// Allocates a new string; whoever receives it has to free it, by SysFreeString or by clearing the
// VARIANT that holds it.
BSTR bstr(const std::string& s) { return SysAllocString(ole::wide(s).c_str()); }

// Converts a model value to a VARIANT owned by the caller. No value gives VT_EMPTY, which a client
// reads as a property this provider does not supply.
VARIANT variantOf(const std::optional<uia::Value>& v) {
  VARIANT out;
  VariantInit(&out);
  if (!v) return out;
  switch (v->kind) {
    case uia::Value::I4:
      out.vt = VT_I4;
      out.lVal = v->i4;
      break;
    case uia::Value::Bool:
      out.vt = VT_BOOL;
      // A VARIANT's true is -1 with all bits set, not 1, so a plain bool must not be stored.
      out.boolVal = v->b ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case uia::Value::Str:
      out.vt = VT_BSTR;
      out.bstrVal = bstr(v->str);
      break;
    case uia::Value::R8:
      out.vt = VT_R8;
      out.dblVal = v->r8;
      break;
    // Kinds without a VARIANT form stay VT_EMPTY; GetAttributeValue handles NotSupported itself
    // before it gets here.
    default:
      break;
  }
  return out;
}

}  // namespace

// Declared ahead because the text facet creates ranges, while textRange needs the complete
// uiaElement. The result carries one reference, which belongs to the caller.
ITextRangeProvider* newTextRange(uiaElement* e, int64_t start, int64_t end);
SAFEARRAY* rangeArray(ITextRangeProvider* range);

// The COM object of one model element. It starts with the reference held by the provider's map;
// clients add theirs, and the object deletes itself when the last one goes. It can thus outlive
// its place in the tree, and for that time dead() makes most calls answer that the element is not
// available.
class uiaElement {
 public:
  uiaElement(std::shared_ptr<UiaProvider> p, uia::Element* e, std::shared_ptr<uia::Element> keep)
      : p_(std::move(p)), e_(e), keep_(std::move(keep)) {
    // A facet reaches the count and the node only through e, so a newly added facet must be set
    // here too, or its first call would go through a null pointer.
    simple.e = fragment.e = fragmentRoot.e = invoke.e = toggle.e = selectionItem.e = this;
    rangeValue.e = value.e = expandCollapse.e = selection.e = scrollItem.e = text.e = this;
    hwndOverride.e = this;
  }

  // A plain increment, not an atomic one: it relies on calls arriving on a single thread, which
  // the UseComThreading option below arranges when the provider lives in a single-threaded
  // apartment.
  ULONG addRef() { return static_cast<ULONG>(++refs_); }
  ULONG release() {
    // The count is copied first because the members are gone after the delete.
    const LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // Finds the facet for an interface id and adds a reference. Only interfaces that uia::supports
  // grants for this node are given out, so the same class answers differently for, say, a button
  // and a slider.
  HRESULT query(REFIID riid, void** out) {
    *out = nullptr;
    const uia::Element& el = *e_;
    // The root stands for the window and has no access node; null tells uia::supports so.
    const platform::AccessNode* node = el.root ? nullptr : &el.n;
    void* found = nullptr;
    // COM compares objects by their IUnknown pointer, so this query has to give the same address
    // whichever facet was asked. The simple facet serves as that identity.
    if (IsEqualIID(riid, IID_IUnknown)) found = static_cast<IRawElementProviderSimple*>(&simple);
    for (int k = 0; !found && k < static_cast<int>(std::size(kIIDs)); k++) {
      if (IsEqualIID(riid, kIIDs[k]) && uia::supports(node, k)) found = facetOf(k);
    }
    if (!found) return E_NOINTERFACE;
    addRef();
    *out = found;
    return S_OK;
  }
  // The facet of interface k, or none for interfaces not made here.
  void* facetOf(int k) {
    switch (k) {
      // The cast to the interface before the conversion to void* matters: callers turn the void*
      // straight back into an interface or IUnknown pointer, without any adjustment.
      case uia::IfaceSimple: return static_cast<IRawElementProviderSimple*>(&simple);
      case uia::IfaceFragment: return static_cast<IRawElementProviderFragment*>(&fragment);
      case uia::IfaceFragmentRoot: return static_cast<IRawElementProviderFragmentRoot*>(&fragmentRoot);
      case uia::IfaceInvoke: return static_cast<IInvokeProvider*>(&invoke);
      case uia::IfaceToggle: return static_cast<IToggleProvider*>(&toggle);
      case uia::IfaceSelectionItem: return static_cast<ISelectionItemProvider*>(&selectionItem);
      case uia::IfaceRangeValue: return static_cast<IRangeValueProvider*>(&rangeValue);
      case uia::IfaceValue: return static_cast<IValueProvider*>(&value);
      case uia::IfaceExpandCollapse: return static_cast<IExpandCollapseProvider*>(&expandCollapse);
      case uia::IfaceSelection: return static_cast<ISelectionProvider*>(&selection);
      case uia::IfaceScrollItem: return static_cast<IScrollItemProvider*>(&scrollItem);
      case uia::IfaceHwndOverride:
        return static_cast<IRawElementProviderHwndOverride*>(&hwndOverride);
      case uia::IfaceText: return static_cast<ITextProvider*>(&text);
      default: return nullptr;
    }
  }
  // A facet handed out with a reference, or none.
  template <class I>
  I* handOut(facet<I>& f) {
    // The reference is added before the pointer leaves, so callers can store the result in an out
    // parameter as it is.
    addRef();
    return &f;
  }

  bool dead() const { return e_->dead; }
  const platform::AccessNode& node() const { return e_->n; }
  uia::Element* model() const { return e_; }
  UiaProvider& provider() const { return *p_; }
  HRESULT act(const uia::Command& c) {
    // An element that left the tree must not send actions to the content, which no longer knows
    // its ID.
    if (dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
    return p_->act(e_->n, c);
  }

  // Cast because the code has its top bit set and does not fit the signed HRESULT as a literal.
  static constexpr HRESULT UIA_E_ELEMENTNOTAVAILABLE_ = static_cast<HRESULT>(0x80040201);

  struct simpleFacet : facet<IRawElementProviderSimple> {
    // UseComThreading has UI Automation respect the COM apartment of the provider instead of
    // calling from a thread of its own, on which the unguarded counts and maps here rely.
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(enum ProviderOptions* out) override {
      *out = static_cast<enum ProviderOptions>(ProviderOptions_ServerSideProvider |
                                               ProviderOptions_UseComThreading);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID id, IUnknown** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      const int k = uia::patternInterface(id);
      // An unsupported pattern is no error: the result is S_OK with a null pointer. The root is
      // sorted out before node() is used, as it has no node of its own.
      if (k < 0 || e->model()->root || !uia::supports(&e->node(), k)) return S_OK;
      void* f = e->facetOf(k);
      if (!f) return S_OK;
      e->addRef();
      *out = static_cast<IUnknown*>(f);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* out) override {
      // Comes before the checks so that the VARIANT can be cleared by the caller on the early
      // returns as well.
      VariantInit(out);
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      // The empty answer leaves the root's properties to the window's host provider, which
      // get_HostRawElementProvider returns.
      if (e->model()->root) return S_OK;
      *out = variantOf(uia::property(e->node(), e->provider().tree().focus(), id));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
      *out = nullptr;
      // Joins the root to the system's provider for the window, which supplies what the root
      // leaves empty. Other elements have no window and give null.
      if (e->model()->root && !e->dead()) return UiaHostProviderFromHwnd(e->provider().hwnd(), out);
      return S_OK;
    }
  } simple;

  struct fragmentFacet : facet<IRawElementProviderFragment> {
    HRESULT STDMETHODCALLTYPE Navigate(enum NavigateDirection d,
                                       IRawElementProviderFragment** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      const uia::Element* el = e->model();
      const uia::Element* to = nullptr;
      // Looks for the element in its parent's list and steps from there. The index is signed, so
      // stepping back from position 0 gives -1 and null instead of wrapping round; in a list of 3,
      // stepping on from 2 gives 3 and null too.
      auto sibling = [&](int step) -> const uia::Element* {
        if (el->root || !el->parent) return nullptr;
        const auto& list = el->parent->children;
        for (size_t i = 0; i < list.size(); i++) {
          if (list[i] != el) continue;
          const int64_t j = static_cast<int64_t>(i) + step;
          return j >= 0 && j < static_cast<int64_t>(list.size()) ? list[j] : nullptr;
        }
        return nullptr;
      };
      switch (d) {
        // Above the root is the window's surroundings, which the client reaches through the host
        // provider, so null is the right end here.
        case NavigateDirection_Parent: to = el->root ? nullptr : el->parent; break;
        case NavigateDirection_NextSibling: to = sibling(1); break;
        case NavigateDirection_PreviousSibling: to = sibling(-1); break;
        case NavigateDirection_FirstChild: to = el->children.empty() ? nullptr : el->children.front(); break;
        case NavigateDirection_LastChild: to = el->children.empty() ? nullptr : el->children.back(); break;
      }
      // Null with S_OK means there is nothing in that direction. A model element that has no COM
      // object yet is answered the same way.
      if (uiaElement* target = to ? e->provider().elementOf(to) : nullptr) {
        *out = target->handOut(target->fragment);
      }
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      // The root's identity comes from its window, so it gives no array.
      if (e->model()->root) return S_OK;
      const std::array<int32_t, 3> id = uia::runtimeId(e->node().ID);
      SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 3);
      if (!a) return E_OUTOFMEMORY;
      for (LONG i = 0; i < 3; i++) {
        // SafeArrayPutElement copies from an address, and VT_I4 wants a 32-bit LONG there, hence
        // the local copy.
        LONG v = id[i];
        SafeArrayPutElement(a, &i, &v);
      }
      *out = a;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(struct UiaRect* out) override {
      *out = UiaRect{};
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      // The root leaves the rectangle at zero, and the host provider gives that of the window.
      if (!e->model()->root) *out = e->provider().screenRect(e->node().Bounds);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
      *out = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFocus() override {
      // Focus takes two steps: the window gets the keyboard focus first, then the content is asked
      // to move its own focus to the element. The root, or an element without CanFocus, stops
      // after the first.
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      ::SetFocus(e->provider().hwnd());
      if (!e->model()->root && (e->node().Actions & platform::CanFocus)) {
        return e->act(uia::act(e->node(), platform::ActionFocus));
      }
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      // The root's COM object is made by root() or destroy(), so it is looked up here and not
      // created.
      uiaElement* root = e->provider().elementOf(e->provider().tree().root());
      if (root) *out = root->handOut(root->fragmentRoot);
      return S_OK;
    }
  } fragment;

  struct fragmentRootFacet : facet<IRawElementProviderFragmentRoot> {
    HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                       IRawElementProviderFragment** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      UiaProvider& p = e->provider();
      // The client's point is in screen coordinates while model bounds are relative to the window.
      // The lambda converts the bounds the tree hands it, so the test happens in screen
      // coordinates.
      const uia::Element* hit = p.tree().at(x, y, [&p](const platform::RectF& b) {
        const UiaRect r = p.screenRect(b);
        return platform::RectF{r.left, r.top, r.width, r.height};
      });
      if (uiaElement* target = hit ? p.elementOf(hit) : nullptr) {
        *out = target->handOut(target->fragment);
      }
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      UiaProvider& p = e->provider();
      // The tree keeps the focus as an ID. If no element has that ID, the client gets null and
      // S_OK.
      const uia::Element* f = p.tree().find(p.tree().focus());
      if (uiaElement* target = f ? p.elementOf(f) : nullptr) *out = target->handOut(target->fragment);
      return S_OK;
    }
  } fragmentRoot;

  struct invokeFacet : facet<IInvokeProvider> {
    HRESULT STDMETHODCALLTYPE Invoke() override {
      // The alive check is in act(), after the command was built from the node; the node is still
      // readable then because keep_ holds the model element.
      return e->act(uia::act(e->node(), platform::ActionPress));
    }
  } invoke;

  struct toggleFacet : facet<IToggleProvider> {
    HRESULT STDMETHODCALLTYPE Toggle() override {
      // Toggling is the same press that a button gets. The content decides the new state, which
      // get_ToggleState shows once an updated tree has arrived.
      return e->act(uia::act(e->node(), platform::ActionPress));
    }
    HRESULT STDMETHODCALLTYPE get_ToggleState(int* out) override {
      *out = uia::toggleState(e->node());
      return S_OK;
    }
  } toggle;

  struct selectionItemFacet : facet<ISelectionItemProvider> {
    HRESULT STDMETHODCALLTYPE Select() override { return e->act(uia::selectCommand(e->node())); }
    // Runs the same command as Select, while removal is refused with an error.
    HRESULT STDMETHODCALLTYPE AddToSelection() override { return Select(); }
    HRESULT STDMETHODCALLTYPE RemoveFromSelection() override { return uia::kInvalidOperation; }
    HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* out) override {
      *out = (e->node().States & platform::StateChecked) ? TRUE : FALSE;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      // The selection container is found by the tree, not taken as the direct parent; null when
      // there is none.
      const uia::Element* c = e->provider().tree().container(e->model());
      if (uiaElement* target = c ? e->provider().elementOf(c) : nullptr) {
        *out = target->handOut(target->simple);
      }
      return S_OK;
    }
  } selectionItem;

  struct rangeValueFacet : facet<IRangeValueProvider> {
    HRESULT STDMETHODCALLTYPE SetValue(double v) override {
      // The command may carry an error instead of an action; act() then returns that error to the
      // client and sends nothing.
      return e->act(uia::setRangeValueCommand(e->node(), v));
    }
    HRESULT STDMETHODCALLTYPE get_Value(double* out) override {
      *out = uia::rangeValue(e->node());
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
      *out = (e->node().Actions & platform::CanIncrement) ? FALSE : TRUE;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override {
      *out = e->node().Max;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override {
      *out = e->node().Min;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LargeChange(double* out) override {
      *out = uia::largeChange(e->node());
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SmallChange(double* out) override {
      *out = uia::smallChange(e->node());
      return S_OK;
    }
  } rangeValue;

  struct valueFacet : facet<IValueProvider> {
    HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR v) override {
      return e->act(uia::setValueCommand(e->node(), ole::narrow(v)));
    }
    HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
      *out = bstr(e->node().Value);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
      *out = (e->node().Actions & platform::CanSetValue) ? FALSE : TRUE;
      return S_OK;
    }
  } value;

  struct expandCollapseFacet : facet<IExpandCollapseProvider> {
    HRESULT STDMETHODCALLTYPE Expand() override { return e->act(uia::expandCommand(e->node(), true)); }
    HRESULT STDMETHODCALLTYPE Collapse() override {
      return e->act(uia::expandCommand(e->node(), false));
    }
    HRESULT STDMETHODCALLTYPE get_ExpandCollapseState(int* out) override {
      *out = uia::expandCollapseState(e->node());
      return S_OK;
    }
  } expandCollapse;

  struct selectionFacet : facet<ISelectionProvider> {
    HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      UiaProvider& p = e->provider();
      std::vector<uiaElement*> items;
      // The items are gathered first because the array is created at its final size. Chosen
      // elements without a COM object are left out: of three chosen with one missing, the array
      // has two. Nothing chosen gives an empty array, not null.
      for (const uia::Element* c : p.tree().chosen(e->model())) {
        if (uiaElement* item = p.elementOf(c)) items.push_back(item);
      }
      SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(items.size()));
      if (!a) return E_OUTOFMEMORY;
      for (LONG i = 0; i < static_cast<LONG>(items.size()); i++) {
        // The array takes its own reference.
        SafeArrayPutElement(a, &i, static_cast<IUnknown*>(items[i]->simplePtr()));
      }
      *out = a;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanSelectMultiple(BOOL* out) override {
      *out = FALSE;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      *out = (e->node().States & platform::StateMultiSelectable) ? TRUE : FALSE;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSelectionRequired(BOOL* out) override {
      *out = FALSE;
      return S_OK;
    }
  } selection;

  // Embedded pages are not elements of this tree, so no child window is overridden.
  struct hwndOverrideFacet : facet<IRawElementProviderHwndOverride> {
    HRESULT STDMETHODCALLTYPE GetOverrideProviderForHwnd(HWND,
                                                         IRawElementProviderSimple** out) override {
      *out = nullptr;
      return e->dead() ? UIA_E_ELEMENTNOTAVAILABLE_ : S_OK;
    }
  } hwndOverride;

  struct textFacet : facet<ITextProvider> {
    HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      *out = rangeArray(newTextRange(e, e->node().SelStart, e->node().SelEnd));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      *out = rangeArray(newTextRange(e, 0, e->textLength()));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple*,
                                             ITextRangeProvider** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      *out = newTextRange(e, 0, 0);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RangeFromPoint(UiaPointD, ITextRangeProvider** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      *out = newTextRange(e, e->node().SelEnd, e->node().SelEnd);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** out) override {
      *out = nullptr;
      if (e->dead()) return UIA_E_ELEMENTNOTAVAILABLE_;
      *out = newTextRange(e, 0, e->textLength());
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(int* out) override {
      *out = 1;  // single
      return S_OK;
    }
  } text;

  // The code points of the node's Value, rebuilt when the Value changes.
  const uia::Text& textOf() {
    const platform::AccessNode& n = node();
    // Comparing with runesOf_ avoids decoding the whole Value for each call a client makes. The
    // test for empty covers the first call, and an empty Value is simply decoded again.
    if (text_.runes.empty() || runesOf_ != n.Value) {
      text_.runes = uia::codePoints(n.Value);
      runesOf_ = n.Value;
    }
    // Points into the node instead of copying, so the returned Text must not be kept beyond the
    // element or across a tree update.
    text_.runs = &n.TextRuns;
    return text_;
  }
  int64_t textLength() { return textOf().size(); }

  struct scrollItemFacet : facet<IScrollItemProvider> {
    HRESULT STDMETHODCALLTYPE ScrollIntoView() override {
      return e->act(uia::act(e->node(), platform::ActionScrollIntoView));
    }
  } scrollItem;

  IRawElementProviderSimple* simplePtr() { return &simple; }

 private:
  // Private, so that release() is the one way to end the object; it cannot live on the stack or in
  // a smart pointer while clients hold references.
  ~uiaElement() = default;

  uia::Text text_;
  std::string runesOf_;
  LONG refs_ = 1;  // the tree's reference
  // Keeps the provider alive for as long as a client holds an element. The provider's map holds a
  // reference to this element in turn; disconnected() opens that cycle by giving up the map's
  // reference.
  std::shared_ptr<UiaProvider> p_;
  uia::Element* e_;
  // Keeps the model element readable through e_ after the tree has dropped it. It is null for the
  // root, which root() and destroy() pass without one.
  std::shared_ptr<uia::Element> keep_;
};

template <class I>
HRESULT STDMETHODCALLTYPE facet<I>::QueryInterface(REFIID riid, void** out) {
  return e->query(riid, out);
}
template <class I>
ULONG STDMETHODCALLTYPE facet<I>::AddRef() {
  return e->addRef();
}
template <class I>
ULONG STDMETHODCALLTYPE facet<I>::Release() {
  return e->release();
}

// ---- Text ranges ----

namespace {

// The ranges that exist now. A client can pass any ITextRangeProvider as an argument, so live()
// looks the pointer up here before it is cast to textRange.
std::set<ITextRangeProvider*>& liveRanges() {
  static std::set<ITextRangeProvider*> ranges;
  return ranges;
}

// The reverse of variantOf, for values a client passes in. Other VARIANT types give none.
std::optional<uia::Value> valueOfVariant(const VARIANT& v) {
  uia::Value out;
  switch (v.vt) {
    case VT_I4: out.kind = uia::Value::I4; out.i4 = v.lVal; return out;
    case VT_BOOL: out.kind = uia::Value::Bool; out.b = v.boolVal != VARIANT_FALSE; return out;
    // Using the BSTR's stored length keeps embedded zeros, and SysStringLen gives 0 for a null
    // BSTR.
    case VT_BSTR: out.kind = uia::Value::Str; out.str = ole::narrow(v.bstrVal, SysStringLen(v.bstrVal)); return out;
    case VT_R8: out.kind = uia::Value::R8; out.r8 = v.dblVal; return out;
    default: return std::nullopt;
  }
}

// A span of one element's text, held as positions and not as a copy of the text. The Value can
// change while a client keeps the range, so the methods that read the text call guard() first to
// fit the span to the current length.
class textRange final : public ITextRangeProvider {
 public:
  textRange(uiaElement* e, int64_t start, int64_t end) : e_(e) {
    // Held until the last Release, so e_ can be used for the whole life of the range, even after
    // the element has left the tree.
    e_->addRef();
    span_ = uia::clamp({start, end}, e_->textLength());
    liveRanges().insert(this);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, kIIDTextRange)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<ITextRangeProvider*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = --refs_;
    if (n == 0) {
      // Removed from the set before the memory goes, or live() could accept a later object at the
      // same address. The element is released before the delete because e_ is a member.
      liveRanges().erase(this);
      e_->release();
      delete this;
    }
    return static_cast<ULONG>(n);
  }

  HRESULT STDMETHODCALLTYPE Clone(ITextRangeProvider** out) override {
    *out = newTextRange(e_, span_.start, span_.end);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Compare(ITextRangeProvider* other, BOOL* out) override {
    const textRange* o = live(other);
    *out = o && o->e_ == e_ && o->span_ == span_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, ITextRangeProvider* target,
                                             int targetEndpoint, int* out) override {
    const textRange* o = live(target);
    if (!o) return E_INVALIDARG;
    *out = static_cast<int>(at(endpoint) - o->at(targetEndpoint));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) override {
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    span_ = uia::expand(e_->textOf(), span_, unit);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID id, VARIANT value, BOOL backward,
                                          ITextRangeProvider** out) override {
    *out = nullptr;
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    std::optional<uia::Value> v = valueOfVariant(value);
    // A value of a type the model does not use cannot match, so this reports nothing found instead
    // of an error.
    if (!v) return S_OK;
    if (auto found = uia::findAttribute(e_->node(), e_->textOf(), span_, id, *v, backward)) {
      *out = newTextRange(e_, found->start, found->end);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                     ITextRangeProvider** out) override {
    *out = nullptr;
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    // The needle is decoded to code points, the form in which textOf() keeps the text, so a
    // character outside the basic plane counts as one position in both.
    const std::u32string needle = uia::codePoints(ole::narrow(text, SysStringLen(text)));
    if (auto found = uia::findText(e_->textOf(), span_, needle, backward, ignoreCase)) {
      *out = newTextRange(e_, found->start, found->end);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID id, VARIANT* out) override {
    VariantInit(out);
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    const uia::Format f = uia::formatOf(e_->node(), e_->textOf(), span_, id);
    // Mixed and unsupported attributes are told to the client by special system objects, not by
    // VT_EMPTY. Mixed is tested first, as the value then does not stand for the whole span.
    if (f.mixed || f.value.kind == uia::Value::NotSupported) {
      IUnknown* reserved = nullptr;
      HRESULT hr = f.mixed ? UiaGetReservedMixedAttributeValue(&reserved)
                           : UiaGetReservedNotSupportedValue(&reserved);
      if (FAILED(hr)) return hr;
      out->vt = VT_UNKNOWN;
      // The reference obtained from the system passes to the VARIANT, and the client releases it
      // by clearing that.
      out->punkVal = reserved;
      return S_OK;
    }
    *out = variantOf(f.value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** out) override {
    *out = nullptr;
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    const bool empty = span_.start == span_.end;
    // The array holds four doubles for a rectangle: left, top, width, height. A range with text
    // gives a single rectangle, that of the whole element; an empty one gives an array without
    // entries.
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, empty ? 0 : 4);
    if (!a) return E_OUTOFMEMORY;
    if (!empty) {
      const UiaRect r = e_->provider().screenRect(e_->node().Bounds);
      double v[4] = {r.left, r.top, r.width, r.height};
      for (LONG i = 0; i < 4; i++) SafeArrayPutElement(a, &i, &v[i]);
    }
    *out = a;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** out) override {
    e_->addRef();
    *out = e_->simplePtr();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* out) override {
    *out = nullptr;
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    const std::u16string t = uia::rangeText(e_->textOf(), span_, maxLength);
    *out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t.data()), static_cast<UINT>(t.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Move(int unit, int count, int* moved) override {
    *moved = 0;
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    *moved = static_cast<int>(uia::move(e_->textOf(), span_, unit, count));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int endpoint, int unit, int count,
                                               int* moved) override {
    *moved = 0;
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    *moved = static_cast<int>(uia::moveEndpoint(e_->textOf(), span_, endpoint == 0, unit, count));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int endpoint, ITextRangeProvider* target,
                                                int targetEndpoint) override {
    const textRange* o = live(target);
    if (!o) return E_INVALIDARG;
    const int64_t to = o->at(targetEndpoint);
    // The other end is dragged along when the two would cross, so start never passes end. With 2
    // to 5, moving the start to 8 gives 8 to 8, and moving the end to 1 gives 1 to 1. The target's
    // position is fitted to the text by the next guard().
    if (endpoint == 0) {
      span_.start = to;
      if (span_.end < to) span_.end = to;
    } else {
      span_.end = to;
      if (span_.start > to) span_.start = to;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Select() override {
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    if (e_->node().States & platform::StateDisabled) return uia::kElementNotEnabled;
    // Built here and not through uia::act, because this action carries the span in From and To.
    // S_OK means the request was sent; the new selection shows up with a later tree.
    platform::SurfaceEvent ev;
    ev.Kind = platform::AccessAction;
    ev.ID = e_->node().ID;
    ev.Action = platform::ActionSelectText;
    ev.From = span_.start;
    ev.To = span_.end;
    e_->provider().send(ev);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddToSelection() override { return uia::kInvalidOperation; }
  HRESULT STDMETHODCALLTYPE RemoveFromSelection() override { return uia::kInvalidOperation; }
  HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL) override {
    if (HRESULT hr = guard(); hr != S_OK) return hr;
    return e_->act(uia::act(e_->node(), platform::ActionScrollIntoView));
  }
  HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** out) override {
    *out = SafeArrayCreateVector(VT_UNKNOWN, 0, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~textRange() = default;

  static const textRange* live(ITextRangeProvider* r) {
    // The set is searched by address alone, without touching the object, so a foreign pointer is
    // rejected before anything is read through it.
    return r && liveRanges().count(r) ? static_cast<const textRange*>(r) : nullptr;
  }
  int64_t at(int endpoint) const { return endpoint == 0 ? span_.start : span_.end; }
  // The alive check, then the range brought into the current text.
  HRESULT guard() {
    if (e_->dead()) return uiaElement::UIA_E_ELEMENTNOTAVAILABLE_;
    // The text may have become shorter since the last call, and the model functions that follow
    // take the span as positions in the current text.
    span_ = uia::clamp(span_, e_->textLength());
    return S_OK;
  }

  // Starts at the creator's reference, which newTextRange passes on to its caller.
  LONG refs_ = 1;
  uiaElement* e_;
  uia::Span span_;
};

}  // namespace

ITextRangeProvider* newTextRange(uiaElement* e, int64_t start, int64_t end) {
  return new textRange(e, start, end);
}

// Wraps one range in an array and takes over the caller's reference to it, so the range must not
// be used afterwards.
SAFEARRAY* rangeArray(ITextRangeProvider* range) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  if (a) {
    LONG i = 0;
    SafeArrayPutElement(a, &i, static_cast<IUnknown*>(range));
  }
  // Putting the range in the array added a reference, so this leaves the array as sole owner. If
  // the array could not be made, this frees the range, and the result is null.
  range->Release();
  return a;
}

// ---- Provider ----

UiaProvider::UiaProvider(HWND hwnd, std::function<bool(const platform::SurfaceEvent&)> send,
                         std::function<UINT()> dpi)
    : hwnd_(hwnd), send_(std::move(send)), dpi_(std::move(dpi)), tree_(this) {}

UiaProvider::~UiaProvider() = default;

// The entry point for a client, returned with a reference for the caller. The root's COM object is
// made on the first call and reused after that.
IRawElementProviderSimple* UiaProvider::root() {
  uia::Element* r = tree_.root();
  if (!elements_.count(r)) elements_[r] = new uiaElement(shared_from_this(), r, nullptr);
  // An empty order means that no tree has come yet, so the content is told that accessibility is
  // wanted. The quiet flag is set around the send, as a first tree delivered in that time is the
  // answer to this request and not a change to report.
  if (tree_.order().empty() && !destroyed_) {
    tree_.quiet = true;
    platform::SurfaceEvent on;
    on.Kind = platform::AccessibilityOn;
    send_(on);
    tree_.quiet = false;
  }
  uiaElement* e = elements_[r];
  e->addRef();
  return e->simplePtr();
}

void UiaProvider::update(const platform::AccessTree& tree) {
  if (destroyed_) return;
  // The model raises its events during this call, before adopt() has run; comOf makes the objects
  // those events need, and adopt() adds the rest.
  tree_.update(tree);
  adopt();
}

void UiaProvider::adopt() {
  // Elements new to this tree get their COM object; the events of the update were raised on
  // objects made in the same pass (see structureChanged and the others).
  for (const std::shared_ptr<uia::Element>& e : tree_.order()) {
    // The shared pointer goes along as keep_, so the model element lives as long as its COM
    // object. Elements that already have an object keep it, and with it their identity for
    // clients.
    if (!elements_.count(e.get())) elements_[e.get()] = new uiaElement(shared_from_this(), e.get(), e);
  }
}

void UiaProvider::destroy() {
  if (destroyed_) return;
  // Set first, so that an update() or a second destroy() arriving during the steps below returns
  // at once.
  destroyed_ = true;
  // Elements that COM still holds are dead and answer nothing from the content any more.
  send_ = [](const platform::SurfaceEvent&) { return false; };
  // screenRect tests for this and falls back to 96.
  dpi_ = nullptr;
  // With zero parameters and no provider, this call tells UI Automation to let go of what it keeps
  // for the window.
  UiaReturnRawElementProvider(hwnd_, 0, 0, nullptr);
  uia::Element* r = tree_.root();
  // If no client ever asked for the root, its object is made now, so that the root has one when
  // the model reports the end of the tree.
  if (!elements_.count(r)) elements_[r] = new uiaElement(shared_from_this(), r, nullptr);
  tree_.destroy();
}

// Looks up without creating and without adding a reference; a caller that gives the result to a
// client uses handOut for that.
uiaElement* UiaProvider::elementOf(const uia::Element* e) const {
  auto it = elements_.find(e);
  return it == elements_.end() ? nullptr : it->second;
}

HRESULT UiaProvider::act(const platform::AccessNode& node, const uia::Command& c) {
  // A refused command returns its error here. A command that is fine but has no action returns kOK
  // with nothing sent.
  if (c.hr != uia::kOK || !c.action) return c.hr;
  platform::SurfaceEvent e;
  e.Kind = platform::AccessAction;
  e.ID = node.ID;
  e.Action = *c.action;
  e.Text = c.text;
  // The answer of send_ is not passed on: S_OK tells the client that the request was sent, not
  // that it took effect.
  send_(e);
  return S_OK;
}

UiaRect UiaProvider::screenRect(const platform::RectF& bounds) const {
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  // The origin is the client area's top left corner on the screen, read anew on each call because
  // the window moves. 96 is the unscaled DPI of Windows, used once destroy() has dropped the
  // callback.
  const platform::RectF r = uia::screenRect(bounds, dpi_ ? dpi_() : 96, origin.x, origin.y);
  return UiaRect{r.X, r.Y, r.W, r.H};
}

bool UiaProvider::listening() { return UiaClientsAreListening() != FALSE; }

namespace {

// The element of a model element, made now when the update raises an event on it before
// adopt() ran.
uiaElement* comOf(UiaProvider& p, std::map<const uia::Element*, uiaElement*>& elements,
                  uia::Element* e) {
  if (uiaElement* found = p.elementOf(e)) return found;
  // Searched for the shared pointer that the new object must hold as keep_. Storing the object in
  // the map keeps adopt() from making a second one for the same element.
  for (const std::shared_ptr<uia::Element>& s : p.tree().order()) {
    if (s.get() == e) return elements[e] = new uiaElement(p.shared_from_this(), e, s);
  }
  return nullptr;
}

}  // namespace

void UiaProvider::structureChanged(uia::Element* target, int type,
                                   std::optional<std::array<int32_t, 3>> id) {
  // The root is only looked up: without an object no client has asked for it, and there is nobody
  // to tell.
  uiaElement* el = target->root ? elementOf(target) : comOf(*this, elements_, target);
  if (!el) return;
  // The call wants a pointer to plain, writable ints, so the ID is copied. Without an ID it gets
  // null and length 0.
  int ids[3] = {0, 0, 0};
  if (id) std::copy(id->begin(), id->end(), ids);
  UiaRaiseStructureChangedEvent(el->simplePtr(), type, id ? ids : nullptr, id ? 3 : 0);
}

void UiaProvider::propertyChanged(uia::Element* e, int propertyId, const uia::Value& before,
                                  const uia::Value& after) {
  uiaElement* el = comOf(*this, elements_, e);
  if (!el) return;
  VARIANT a = variantOf(before), b = variantOf(after);
  UiaRaiseAutomationPropertyChangedEvent(el->simplePtr(), propertyId, a, b);
  // Raising the event does not take over the values, so strings allocated by variantOf are freed
  // here.
  VariantClear(&a);
  VariantClear(&b);
}

void UiaProvider::event(uia::Element* e, int eventId) {
  if (uiaElement* el = comOf(*this, elements_, e)) UiaRaiseAutomationEvent(el->simplePtr(), eventId);
}

void UiaProvider::focusChanged(uia::Element* e) {
  constexpr int kFocusChanged = 20005;
  if (uiaElement* el = comOf(*this, elements_, e)) UiaRaiseAutomationEvent(el->simplePtr(), kFocusChanged);
  // Also tells programs that listen to the older window events, and does so even when the element
  // has no COM object.
  NotifyWinEvent(EVENT_OBJECT_FOCUS, hwnd_, OBJID_CLIENT, CHILDID_SELF);
}

void UiaProvider::disconnected(uia::Element* e) {
  using Disconnect = HRESULT(WINAPI*)(IRawElementProviderSimple*);
  // Looked up once at run time, because linking to UiaDisconnectProvider would keep the program
  // from starting on systems that lack it. There the pointer is null and the step is skipped.
  static const Disconnect disconnect = [] {
    HMODULE m = GetModuleHandleW(L"uiautomationcore.dll");
    return m ? reinterpret_cast<Disconnect>(
                   reinterpret_cast<void*>(GetProcAddress(m, "UiaDisconnectProvider")))
             : nullptr;
  }();
  auto it = elements_.find(e);
  if (it == elements_.end()) return;
  uiaElement* el = it->second;
  // Taken out of the map before the system is called, so a request that comes in meanwhile no
  // longer finds the element through elementOf().
  elements_.erase(it);
  if (disconnect) disconnect(el->simplePtr());
  // Must stay last: this can delete the element, and with it the last shared pointer to this
  // provider, so no member may be touched afterwards.
  el->release();  // the tree's reference
}

}  // namespace kivo::windows
