// The browser's COM interfaces that the web-view layer calls, declared by us from their
// published descriptions (no SDK header exists for this compiler). Only the slot order matters
// to COM: methods the layer never calls keep their place as unnamed `slotN` entries. Only
// *_windows.cpp files include this.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstdint>

#include "kivo/internal/webview2/com.h"

namespace kivo::webview2::wv2 {

using token = int64_t;  // EventRegistrationToken

// IUnknown fills slots 0 to 2, so an interface derived straight from it starts at 3 and a further
// derived one goes on where its base stopped. The compiler places entries by declaration order;
// the number just makes the name unique. Reusing a base's number in a derived interface would
// override that entry instead of adding one, and the methods after it would move up a place. The
// placeholder has no parameters, so a method needs its real signature in the same position before
// it can be called.
#define KIVO_WV2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE slot##n() = 0

struct ICoreWebView2Deferral : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// get_HasCurrentHeader tells whether there is a header to read, GetCurrentHeader hands out two
// strings that the caller frees, and MoveNext reports through hasNext whether another one follows.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* hasNext) = 0;
};

// The five placeholders put GetIterator at slot 8. Leaving one out would compile, but the call
// would land in RemoveHeader's entry with the wrong arguments.
struct ICoreWebView2HttpRequestHeaders : IUnknown {
  KIVO_WV2_SLOT(3);  // GetHeader
  KIVO_WV2_SLOT(4);  // GetHeaders
  KIVO_WV2_SLOT(5);  // Contains
  KIVO_WV2_SLOT(6);  // SetHeader
  KIVO_WV2_SLOT(7);  // RemoveHeader
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) = 0;
};

// An interface pointer handed out by a getter comes with a reference that the caller must Release,
// as COM requires. The strings are separate allocations that the caller frees, for which coString
// below is meant.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KIVO_WV2_SLOT(4);  // put_Uri
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  KIVO_WV2_SLOT(6);  // put_Method
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  KIVO_WV2_SLOT(8);  // put_Content
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// Declared without methods of its own: the pointer is handed from CreateWebResourceResponse to
// put_Response and released, and IUnknown is enough for that.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// One intercepted request. Its response is either set before the handler returns, or the handler
// takes a deferral with GetDeferral, calls put_Response later and then Complete. Without a
// deferral, a response set after the return comes too late.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  KIVO_WV2_SLOT(4);  // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(int32_t* context) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  // The handler is ICoreWebView2CreateCoreWebView2ControllerCompletedHandler.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode,
                                                              LPCWSTR reasonPhrase, LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  KIVO_WV2_SLOT(5);  // get_BrowserVersionString
  KIVO_WV2_SLOT(6);  // add_NewBrowserVersionAvailable
  KIVO_WV2_SLOT(7);  // remove_NewBrowserVersionAvailable
};


// ---- Page hosting ----

struct ICoreWebView2Settings : IUnknown {
  // Getters sit on odd slots and setters on even ones, so put_AreDevToolsEnabled is slot 12. The
  // setters share one signature, so a misplaced line would still compile and switch a different
  // setting.
  KIVO_WV2_SLOT(3);  // get_IsScriptEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) = 0;
  KIVO_WV2_SLOT(5);  // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) = 0;
  KIVO_WV2_SLOT(7);  // get_AreDefaultScriptDialogsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) = 0;
  KIVO_WV2_SLOT(9);  // get_IsStatusBarEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) = 0;
  KIVO_WV2_SLOT(11);  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) = 0;
  KIVO_WV2_SLOT(13);  // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) = 0;
  KIVO_WV2_SLOT(15);  // get_AreHostObjectsAllowed
  KIVO_WV2_SLOT(16);  // put_AreHostObjectsAllowed
  KIVO_WV2_SLOT(17);  // get_IsZoomControlEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) = 0;
  KIVO_WV2_SLOT(19);  // get_IsBuiltInErrorPageEnabled
  KIVO_WV2_SLOT(20);  // put_IsBuiltInErrorPageEnabled
};

// A later revision of an interface extends the vtable of the earlier one. A settings pointer has
// to be turned into this type by QueryInterface with IID_ICoreWebView2Settings2, not by a cast,
// because an older runtime may not offer these entries.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  KIVO_WV2_SLOT(21);  // get_UserAgent
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) = 0;
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // Event handlers are passed as void*, so the compiler can't check that a handler fits its event.
  // The browser calls the handler's Invoke, which follows the three IUnknown entries, and writes
  // to t the token that the matching remove_ method would take.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(void* handler, token* t) = 0;
  // In this interface a placeholder without a name note holds the remove_ method of the add_ just
  // before it: slot 8 belongs to add_NavigationStarting in slot 7.
  KIVO_WV2_SLOT(8);
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(10);
  KIVO_WV2_SLOT(11);  // add_SourceChanged
  KIVO_WV2_SLOT(12);
  KIVO_WV2_SLOT(13);  // add_HistoryChanged
  KIVO_WV2_SLOT(14);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(16);
  KIVO_WV2_SLOT(17);  // add_FrameNavigationStarting
  KIVO_WV2_SLOT(18);
  KIVO_WV2_SLOT(19);  // add_FrameNavigationCompleted
  KIVO_WV2_SLOT(20);
  KIVO_WV2_SLOT(21);  // add_ScriptDialogOpening
  KIVO_WV2_SLOT(22);
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(24);
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(26);
  // The id that RemoveScriptToExecuteOnDocumentCreated needs isn't returned here; it arrives later
  // in the handler. The script runs in documents created afterwards, not in the one already
  // loaded.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int32_t format, IStream* stream, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  KIVO_WV2_SLOT(32);  // PostWebMessageAsJson
  KIVO_WV2_SLOT(33);  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(35);
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params, void* handler) = 0;
  KIVO_WV2_SLOT(37);  // get_BrowserProcessId
  KIVO_WV2_SLOT(38);  // get_CanGoBack
  KIVO_WV2_SLOT(39);  // get_CanGoForward
  KIVO_WV2_SLOT(40);  // GoBack
  KIVO_WV2_SLOT(41);  // GoForward
  KIVO_WV2_SLOT(42);  // GetDevToolsProtocolEventReceiver
  KIVO_WV2_SLOT(43);  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(45);
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(47);
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  KIVO_WV2_SLOT(49);  // AddHostObjectToScript
  KIVO_WV2_SLOT(50);  // RemoveHostObjectFromScript
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  KIVO_WV2_SLOT(52);  // add_ContainsFullScreenElementChanged
  KIVO_WV2_SLOT(53);
  KIVO_WV2_SLOT(54);  // get_ContainsFullScreenElement
  // The event fires for requests that match a filter added with AddWebResourceRequestedFilter, so
  // registering the handler alone intercepts nothing.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(56);
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int32_t context) = 0;
  KIVO_WV2_SLOT(58);  // RemoveWebResourceRequestedFilter
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(60);
};

// Slots 61 to 74 cover what the second and third revisions add and the start of the fourth,
// flattened into one struct, which brings add_DownloadStarting to slot 75. Its remove_ method is
// left off: entries after the last one needed can be dropped without moving others.
struct ICoreWebView2_4 : ICoreWebView2 {
  KIVO_WV2_SLOT(61);  // add_WebResourceResponseReceived
  KIVO_WV2_SLOT(62);
  KIVO_WV2_SLOT(63);  // NavigateWithWebResourceRequest
  KIVO_WV2_SLOT(64);  // add_DOMContentLoaded
  KIVO_WV2_SLOT(65);
  KIVO_WV2_SLOT(66);  // get_CookieManager
  KIVO_WV2_SLOT(67);  // get_Environment
  KIVO_WV2_SLOT(68);  // TrySuspend
  KIVO_WV2_SLOT(69);  // Resume
  KIVO_WV2_SLOT(70);  // get_IsSuspended
  KIVO_WV2_SLOT(71);  // SetVirtualHostNameToFolderMapping
  KIVO_WV2_SLOT(72);  // ClearVirtualHostNameToFolderMapping
  KIVO_WV2_SLOT(73);  // add_FrameCreated
  KIVO_WV2_SLOT(74);
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(void* handler, token* t) = 0;
};

// The controller ties the page to its parent window through visibility, bounds, zoom and focus,
// and get_CoreWebView2 leads from it to the page itself. Creating a web view therefore yields a
// controller first, from which the page pointer is fetched.
struct ICoreWebView2Controller : IUnknown {
  KIVO_WV2_SLOT(3);  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) = 0;
  KIVO_WV2_SLOT(5);  // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  KIVO_WV2_SLOT(7);  // get_ZoomFactor
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  KIVO_WV2_SLOT(9);  // add_ZoomFactorChanged
  KIVO_WV2_SLOT(10);
  KIVO_WV2_SLOT(11);  // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int32_t reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(14);
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(16);
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(18);
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(20);
  KIVO_WV2_SLOT(21);  // get_ParentWindow
  KIVO_WV2_SLOT(22);  // put_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// COREWEBVIEW2_COLOR, passed by value.
struct color {
  // Alpha comes first, so opaque red is {255, 255, 0, 0}. This isn't a COLORREF, which keeps red
  // in its lowest byte and has no alpha.
  BYTE A, R, G, B;
};

// The controller's default background.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  KIVO_WV2_SLOT(26);  // get_DefaultBackgroundColor
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(color c) = 0;
};

// ---- Event arguments ----

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) = 0;
  KIVO_WV2_SLOT(5);  // get_IsRedirected
  KIVO_WV2_SLOT(6);  // get_RequestHeaders
  KIVO_WV2_SLOT(7);  // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) = 0;
  KIVO_WV2_SLOT(9);  // get_NavigationId
};

struct ICoreWebView2NavigationStartingEventArgs3 : ICoreWebView2NavigationStartingEventArgs {
  KIVO_WV2_SLOT(10);  // get_AdditionalAllowedFrameAncestors
  KIVO_WV2_SLOT(11);  // put_AdditionalAllowedFrameAncestors
  virtual HRESULT STDMETHODCALLTYPE get_NavigationKind(int32_t* kind) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int32_t* status) = 0;
};

// Elements come out as plain IUnknown, with indexes from 0 to the count minus 1. An element has to
// be asked through QueryInterface for what it is, for example a file with IID_ICoreWebView2File.
struct ICoreWebView2ObjectCollectionView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* n) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** value) = 0;
};

struct ICoreWebView2File : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) = 0;
};

// TryGetWebMessageAsString succeeds when the page posted a string. For another value, such as an
// object, it returns a failure code, so the HRESULT has to be checked before the text is used.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  KIVO_WV2_SLOT(3);  // get_Source
  KIVO_WV2_SLOT(4);  // get_WebMessageAsJson
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs2 : ICoreWebView2WebMessageReceivedEventArgs {
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) = 0;
};

// Left and Top mean something when HasPosition is TRUE, Height and Width when HasSize is. Height
// comes before Width; as both have the same signature, swapping the lines would compile and
// exchange the two values.
struct ICoreWebView2WindowFeatures : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Left(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Top(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(UINT32* v) = 0;
};

// Setters stand before getters here, the reverse of the settings interface, so don't reorder them
// into the usual pattern. put_Handled(TRUE) keeps the browser from opening its own window.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KIVO_WV2_SLOT(4);  // put_NewWindow
  KIVO_WV2_SLOT(5);  // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) = 0;
  KIVO_WV2_SLOT(7);  // get_Handled
  KIVO_WV2_SLOT(8);  // get_IsUserInitiated
  KIVO_WV2_SLOT(9);  // GetDeferral
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(int32_t* kind) = 0;
  KIVO_WV2_SLOT(5);  // get_IsUserInitiated
  KIVO_WV2_SLOT(6);  // get_State
  virtual HRESULT STDMETHODCALLTYPE put_State(int32_t state) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int32_t* kind) = 0;
};

// The operation outlives the starting event, so code that follows a download has to keep its own
// reference. add_StateChanged just signals a change: get_State reads the new state, and
// get_InterruptReason explains an interrupted one.
struct ICoreWebView2DownloadOperation : IUnknown {
  KIVO_WV2_SLOT(3);  // add_BytesReceivedChanged
  KIVO_WV2_SLOT(4);
  KIVO_WV2_SLOT(5);  // add_EstimatedEndTimeChanged
  KIVO_WV2_SLOT(6);
  virtual HRESULT STDMETHODCALLTYPE add_StateChanged(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(8);
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KIVO_WV2_SLOT(10);  // get_ContentDisposition
  KIVO_WV2_SLOT(11);  // get_MimeType
  KIVO_WV2_SLOT(12);  // get_TotalBytesToReceive
  KIVO_WV2_SLOT(13);  // get_BytesReceived
  KIVO_WV2_SLOT(14);  // get_EstimatedEndTime
  KIVO_WV2_SLOT(15);  // get_ResultFilePath
  virtual HRESULT STDMETHODCALLTYPE get_State(int32_t* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(int32_t* reason) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** op) = 0;
  KIVO_WV2_SLOT(4);  // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
  KIVO_WV2_SLOT(8);  // get_Handled
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) = 0;
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(int32_t* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;
  KIVO_WV2_SLOT(5);  // get_KeyEventLParam
  KIVO_WV2_SLOT(6);  // get_PhysicalKeyStatus
  KIVO_WV2_SLOT(7);  // get_Handled
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) = 0;
};

// ---- Composition (embedded web views) ----

struct ICoreWebView2Environment3 : ICoreWebView2Environment {
  // Slot 8 stands for the whole second revision, which is why this struct can derive straight from
  // the first and still put CreateCoreWebView2CompositionController at slot 9.
  KIVO_WV2_SLOT(8);  // CreateWebResourceRequest (ICoreWebView2Environment2)
  // The handler is ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND parent, void* handler) = 0;
  KIVO_WV2_SLOT(10);  // CreateCoreWebView2PointerInfo
};

// Not derived from ICoreWebView2Controller, although the same object implements both: bounds,
// focus and Close are reached by QueryInterface with IID_ICoreWebView2Controller. A view hosted
// this way doesn't get the mouse by itself; the host forwards it through SendMouseInput and
// applies the cursor from get_Cursor.
struct ICoreWebView2CompositionController : IUnknown {
  KIVO_WV2_SLOT(3);  // get_RootVisualTarget
  virtual HRESULT STDMETHODCALLTYPE put_RootVisualTarget(IUnknown* target) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendMouseInput(int32_t kind, int32_t virtualKeys, UINT32 mouseData,
                                                   POINT point) = 0;
  KIVO_WV2_SLOT(6);  // SendPointerInput
  virtual HRESULT STDMETHODCALLTYPE get_Cursor(HCURSOR* cursor) = 0;
  KIVO_WV2_SLOT(8);  // get_SystemCursorId
  virtual HRESULT STDMETHODCALLTYPE add_CursorChanged(void* handler, token* t) = 0;
  KIVO_WV2_SLOT(10);
};

struct ICoreWebView2CompositionController2 : ICoreWebView2CompositionController {
  virtual HRESULT STDMETHODCALLTYPE get_AutomationProvider(IUnknown** provider) = 0;
};

struct ICoreWebView2MoveFocusRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Reason(int32_t* reason) = 0;
  KIVO_WV2_SLOT(4);  // get_Handled
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) = 0;
};

#undef KIVO_WV2_SLOT

// Interface identifiers.
inline const Guid IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler =
    guidOf("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
inline const Guid IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler =
    guidOf("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
// A mistyped digit here isn't a compile error; QueryInterface would simply answer that the
// interface isn't supported.
inline const Guid IID_ICoreWebView2Settings2 = guidOf("ee9a0f68-f46c-4e32-ac23-ef8cac224d2a");
inline const Guid IID_ICoreWebView2_4 = guidOf("20d02d59-6df2-42dc-bd06-f98a694b1302");
inline const Guid IID_ICoreWebView2NavigationStartingEventArgs3 = guidOf("ddffe494-4942-4bd2-ab73-35b8ff40e19f");
inline const Guid IID_ICoreWebView2WebMessageReceivedEventArgs2 = guidOf("06fc7ab7-c90c-4297-9389-33ca01cf6d5e");
inline const Guid IID_ICoreWebView2File = guidOf("f2c19559-6bc1-4583-a757-90021be9afec");
inline const Guid IID_ICoreWebView2Controller = guidOf("4d00c0d1-9434-4eb6-8078-8697a560334f");
inline const Guid IID_ICoreWebView2Controller2 = guidOf("c979903e-d4ca-4228-92eb-47ee3fa96eab");
inline const Guid IID_ICoreWebView2Environment3 = guidOf("80a22ae3-be7c-4ce2-afe1-5a50056cdeeb");
inline const Guid IID_ICoreWebView2CompositionController2 = guidOf("0b6a3d24-49cb-4806-ba20-b5e0734a7b26");
inline const Guid IID_ICoreWebView2CompositionController3 = guidOf("9570570e-4d76-4361-9ee1-f04d0dbdfb1e");
// Event and completion handlers are never asked for their own interface; they answer IUnknown.
inline const Guid IID_AnyHandler = guidOf("00000000-0000-0000-C000-000000000046");

// A Guid as the system's IID.
inline const IID& iid(const Guid& g) { return *reinterpret_cast<const IID*>(&g); }

// Releases a COM pointer held as a native word; nothing for 0.
inline void release(uintptr_t p) {
  // The word is passed by value, so the caller's variable keeps its old value after the release
  // and has to be cleared there if it is used again.
  if (p != 0) reinterpret_cast<IUnknown*>(p)->Release();
}

// A string the browser allocated, freed when this goes.
struct coString {
  // Pass &p as the LPWSTR* of a getter. It stays null when the call writes nothing, and
  // CoTaskMemFree accepts null.
  LPWSTR p = nullptr;
  ~coString() { CoTaskMemFree(p); }
  // wchar_t is 16 bits wide on Windows but a different type from char16_t, hence the cast. The
  // result has its own storage, so it outlives the browser's string.
  std::string text() const { return fromUTF16(reinterpret_cast<const char16_t*>(p)); }
};

}  // namespace kivo::webview2::wv2
