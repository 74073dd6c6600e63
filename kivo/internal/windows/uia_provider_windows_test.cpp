/*
 * Plays the part of a UI Automation client: it builds small accessibility trees, asks the provider
 * for its root and walks the COM elements from there. The content is a callback that records each
 * surface event in `sent` and answers AccessibilityOn by handing over the fixture's `tree` from
 * inside the provider's own call. A test must therefore put its nodes into `tree` before it calls
 * root(), and clear `sent` afterwards if it counts only later actions. Changing `tree` later has
 * no effect until update() is called with it.
 */
#include "kivo/internal/windows/uia_provider_windows.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <vector>

#include "kivo/internal/windows/ole_util_windows.h"
#include "kivo/internal/windows/uia_patterns_windows.h"

namespace kivo::windows {
namespace {

using platform::AccessNode;

// `parent` is an index into the tree's Nodes vector, not a node ID, and -1 puts the node at the
// top level. Fields not set here keep their defaults, so callers fill in labels, bounds and values
// afterwards.
AccessNode Node(uint64_t id, int64_t parent, platform::AccessRole role,
                platform::AccessStates states = 0, platform::AccessActions actions = 0) {
  AccessNode n;
  n.ID = id;
  n.Parent = parent;
  n.Role = role;
  n.States = states;
  n.Actions = actions;
  return n;
}

// A provider over a plain window whose content answers AccessibilityOn with `tree` and
// records the actions it is sent.
class UiaProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // STATIC is a system window class, so nothing has to be registered. The window is not shown,
    // yet it still gives real client-to-screen coordinates for the rectangle checks.
    hwnd = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                           nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    AccessNode button = Node(2, 0, platform::RoleButton, 0, platform::CanPress);
    button.Label = "Send";
    button.Bounds = {10, 10, 50, 20};
    // The ID uses both 32-bit halves, 5 above and 7 below, so that the runtime ID check can tell
    // whether either half is lost or the two are swapped.
    AccessNode slider = Node((uint64_t{5} << 32) | 7, 0, platform::RoleSlider, 0,
                             platform::CanIncrement);
    // The current value deliberately lies below zero: one test reads it back as 0 and later sets
    // -3 to show that nothing is sent.
    slider.Max = 50;
    slider.Now = -3;
    // Parents refer to positions in this list: the group is 0 and the list is 4, so the last two
    // nodes are the list's items. The group's children are then button, slider, disabled button
    // and list, numbered 0 to 3 for Child(). Inserting a node in the middle shifts these numbers.
    tree.Nodes = {Node(1, -1, platform::RoleGroup), button, slider,
                  Node(4, 0, platform::RoleButton, platform::StateDisabled, platform::CanPress),
                  Node(5, 0, platform::RoleList,
                       platform::StateSelectable | platform::StateMultiSelectable),
                  Node(6, 4, platform::RoleListItem, platform::StateSelectable),
                  Node(7, 4, platform::RoleListItem,
                       platform::StateSelectable | platform::StateChecked)};
    // The callback looks up `provider` when it runs, not when it is made, so it can only be called
    // with AccessibilityOn once make_shared has returned and the member is assigned.
    provider = std::make_shared<UiaProvider>(
        hwnd,
        [this](const platform::SurfaceEvent& e) {
          sent.push_back(e);
          if (e.Kind == platform::AccessibilityOn) provider->update(tree);
          return true;
        },
        [] { return 96u; });
  }
  void TearDown() override {
    // The provider is shut down while its window still exists, since it tells UI Automation about
    // that window's end.
    provider->destroy();
    provider.reset();
    DestroyWindow(hwnd);
  }

  // The fragment of the root's first child's n-th sibling.
  IRawElementProviderFragment* Child(IRawElementProviderFragment* group, int n) {
    // The caller owns the returned reference. Each step releases the element it leaves, and `next`
    // starts as null, so running out of siblings ends the loop and yields null instead of a stale
    // pointer.
    IRawElementProviderFragment* c = nullptr;
    EXPECT_EQ(group->Navigate(NavigateDirection_FirstChild, &c), S_OK);
    for (int i = 0; i < n && c; i++) {
      IRawElementProviderFragment* next = nullptr;
      c->Navigate(NavigateDirection_NextSibling, &next);
      c->Release();
      c = next;
    }
    return c;
  }

  // Gives null both when the element lacks the pattern and when the query fails, so tests can use
  // it to check for absence. The reference from GetPatternProvider passes to the caller.
  template <class I>
  I* Pattern(IRawElementProviderFragment* f, int patternId) {
    ole::Ref<IRawElementProviderSimple> simple;
    f->QueryInterface(__uuidof(IRawElementProviderSimple), simple.outVoid());
    IUnknown* p = nullptr;
    if (!simple || FAILED(simple->GetPatternProvider(patternId, &p)) || !p) return nullptr;
    // No QueryInterface is made: the cast relies on the provider handing out the pattern's own
    // interface pointer as IUnknown, so the type must match `patternId`.
    return static_cast<I*>(p);
  }

  HWND hwnd = nullptr;
  platform::AccessTree tree;
  std::vector<platform::SurfaceEvent> sent;
  std::shared_ptr<UiaProvider> provider;
};

// Follows the tree from the root down and checks identity, properties, geometry, selection and hit
// testing against the fixture's nodes.
TEST_F(UiaProviderTest, RootNavigationPropertiesAndRuntimeIDs) {
  ole::Ref<IRawElementProviderSimple> root(provider->root());
  // Asking for the root is what switches accessibility on, and the tree has already arrived by the
  // time root() returns.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Kind, platform::AccessibilityOn);

  ole::Ref<IRawElementProviderFragment> rootFragment;
  ASSERT_EQ(root->QueryInterface(__uuidof(IRawElementProviderFragment), rootFragment.outVoid()), S_OK);
  ole::Ref<IRawElementProviderFragment> group;
  ASSERT_EQ(rootFragment->Navigate(NavigateDirection_FirstChild, group.out()), S_OK);
  ASSERT_TRUE(group);
  ole::Ref<IRawElementProviderFragment> parent;
  group->Navigate(NavigateDirection_Parent, parent.out());
  // COM only guarantees identity for the pointer obtained by querying IUnknown. Pointers to other
  // interfaces of one object may differ, so comparing `parent` with `root` directly would prove
  // nothing.
  ole::Ref<IUnknown> a, b;
  parent->QueryInterface(IID_IUnknown, a.outVoid());
  root->QueryInterface(IID_IUnknown, b.outVoid());
  EXPECT_EQ(a.get(), b.get()) << "the group's parent is the root";

  ole::Ref<IRawElementProviderFragment> button(Child(group.get(), 0));
  ASSERT_TRUE(button);
  ole::Ref<IRawElementProviderSimple> simple;
  button->QueryInterface(__uuidof(IRawElementProviderSimple), simple.outVoid());
  VARIANT v;
  ASSERT_EQ(simple->GetPropertyValue(30005, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(ole::narrow(v.bstrVal), "Send");
  // The string in the variant belongs to the caller and has to be cleared before `v` is used
  // again.
  VariantClear(&v);
  ASSERT_EQ(simple->GetPropertyValue(30003, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 50000);
  const IID hwndOverrideIID = {
      0x1d5df27c, 0x8947, 0x4425, {0xb8, 0xd9, 0x79, 0x78, 0x7b, 0xb4, 0x60, 0xb8}};
  ole::Ref<IRawElementProviderHwndOverride> hwndOverride;
  ASSERT_EQ(root->QueryInterface(hwndOverrideIID, hwndOverride.outVoid()), S_OK);
  ole::Ref<IRawElementProviderSimple> overridden;
  // Success with a null provider means that the root offers no replacement for this window. Only
  // the root is expected to have this interface and the fragment-root one; the button must refuse
  // both.
  EXPECT_EQ(hwndOverride->GetOverrideProviderForHwnd(hwnd, overridden.out()), S_OK);
  EXPECT_FALSE(overridden);
  ole::Ref<IRawElementProviderHwndOverride> notOverride;
  EXPECT_EQ(button->QueryInterface(hwndOverrideIID, notOverride.outVoid()), E_NOINTERFACE);
  ole::Ref<IRawElementProviderFragmentRoot> notRoot;
  EXPECT_EQ(button->QueryInterface(__uuidof(IRawElementProviderFragmentRoot), notRoot.outVoid()),
            E_NOINTERFACE);

  UiaRect r{};
  ASSERT_EQ(button->get_BoundingRectangle(&r), S_OK);
  // Bounds are relative to the client area, so the expected left edge is the client origin on
  // screen plus 10. At the fixture's 96 DPI no scaling comes in and the width stays 50.
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(r.left, origin.x + 10);
  EXPECT_EQ(r.width, 50);

  ole::Ref<IRawElementProviderFragment> slider(Child(group.get(), 1));
  SAFEARRAY* id = nullptr;
  ASSERT_EQ(slider->GetRuntimeId(&id), S_OK);
  ASSERT_NE(id, nullptr);
  std::vector<LONG> ids;
  for (LONG i = 0; i < 3; i++) {
    LONG x = 0;
    SafeArrayGetElement(id, &i, &x);
    ids.push_back(x);
  }
  SafeArrayDestroy(id);
  // The leading 3 is UiaAppendRuntimeId, after which come the low and then the high half of the
  // node ID: (5 << 32) | 7 gives 7, 5.
  EXPECT_EQ(ids, (std::vector<LONG>{3, 7, 5}));

  // The list's selection holds its chosen item.
  ole::Ref<IRawElementProviderFragment> list(Child(group.get(), 3));
  ole::Ref<ISelectionProvider> selection(Pattern<ISelectionProvider>(list.get(), 10001));
  ASSERT_TRUE(selection);
  BOOL multiple = FALSE;
  selection->get_CanSelectMultiple(&multiple);
  EXPECT_TRUE(multiple);
  SAFEARRAY* chosen = nullptr;
  ASSERT_EQ(selection->GetSelection(&chosen), S_OK);
  // Starting at -1 makes a failed bound query look like an empty array. An upper bound of 0 means
  // exactly one selected item.
  LONG last = -1;
  SafeArrayGetUBound(chosen, 1, &last);
  ASSERT_EQ(last, 0);
  LONG first = 0;
  IUnknown* item = nullptr;
  // SafeArrayGetElement adds a reference for an interface element, so `item` outlives the array
  // and needs its own Release.
  SafeArrayGetElement(chosen, &first, &item);
  SafeArrayDestroy(chosen);
  ASSERT_NE(item, nullptr);
  ole::Ref<IRawElementProviderSimple> itemSimple;
  item->QueryInterface(__uuidof(IRawElementProviderSimple), itemSimple.outVoid());
  item->Release();
  VARIANT sel;
  itemSimple->GetPropertyValue(30152, &sel);  // no position in set: empty
  EXPECT_EQ(sel.vt, VT_EMPTY);
  ole::Ref<IRawElementProviderFragment> itemFragment;
  itemSimple->QueryInterface(__uuidof(IRawElementProviderFragment), itemFragment.outVoid());
  ole::Ref<IRawElementProviderFragment> previous;
  itemFragment->Navigate(NavigateDirection_PreviousSibling, previous.out());
  EXPECT_TRUE(previous) << "the chosen item is the list's second";

  // Hit testing finds the button from its screen point.
  ole::Ref<IRawElementProviderFragmentRoot> fr;
  root->QueryInterface(__uuidof(IRawElementProviderFragmentRoot), fr.outVoid());
  ole::Ref<IRawElementProviderFragment> hit;
  // The point lies 15 pixels into the client area both ways, inside the button, which spans 10 to
  // 60 across and 10 to 30 down.
  ASSERT_EQ(fr->ElementProviderFromPoint(origin.x + 15, origin.y + 15, hit.out()), S_OK);
  EXPECT_TRUE(hit);
}

// Checks which pattern calls reach the content as actions, which are refused, and what a client
// sees when it holds on to an element whose node has gone.
TEST_F(UiaProviderTest, CommandsBecomeActionsAndVanishedNodesAreDead) {
  ole::Ref<IRawElementProviderSimple> root(provider->root());
  ole::Ref<IRawElementProviderFragment> rootFragment;
  root->QueryInterface(__uuidof(IRawElementProviderFragment), rootFragment.outVoid());
  ole::Ref<IRawElementProviderFragment> group;
  rootFragment->Navigate(NavigateDirection_FirstChild, group.out());
  ole::Ref<IRawElementProviderFragment> button(Child(group.get(), 0));
  ole::Ref<IRawElementProviderFragment> slider(Child(group.get(), 1));
  ole::Ref<IRawElementProviderFragment> disabled(Child(group.get(), 2));
  // Drops the AccessibilityOn event, so the indexes below count commands only.
  sent.clear();

  ole::Ref<IInvokeProvider> invoke(Pattern<IInvokeProvider>(button.get(), 10000));
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->Invoke(), S_OK);
  ole::Ref<IRangeValueProvider> range(Pattern<IRangeValueProvider>(slider.get(), 10003));
  ASSERT_TRUE(range);
  // Starts at a value other than the expected one, so a call that writes nothing is noticed. The
  // node's -3 is reported as 0.
  double value = 1;
  range->get_Value(&value);
  EXPECT_EQ(value, 0);
  // The callback records the increment but does not change the node, so its value is still -3 for
  // the next call.
  EXPECT_EQ(range->SetValue(10), S_OK);
  EXPECT_EQ(range->SetValue(-3), S_OK);  // unchanged: nothing sent
  // A disabled button still offers the pattern; the refusal comes from the call itself, and
  // nothing is added to `sent`.
  ole::Ref<IInvokeProvider> refused(Pattern<IInvokeProvider>(disabled.get(), 10000));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Invoke(), static_cast<HRESULT>(0x80040200));
  EXPECT_EQ(Pattern<IInvokeProvider>(slider.get(), 10000), nullptr);

  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Kind, platform::AccessAction);
  EXPECT_EQ(sent[0].ID, 2u);
  EXPECT_EQ(sent[0].Action, platform::ActionPress);
  EXPECT_EQ(sent[1].Action, platform::ActionIncrement);

  // The button leaves the tree: the reference still held answers that it is gone.
  tree.Nodes.erase(tree.Nodes.begin() + 1);
  // Removing index 1 moves all later nodes down by one, so parent indexes beyond it must follow:
  // the items' parent goes from 4 to 3. Parents 0 and -1 lie before the gap and stay.
  for (AccessNode& n : tree.Nodes) {
    if (n.Parent > 0) n.Parent--;
  }
  provider->update(tree);
  EXPECT_EQ(invoke->Invoke(), static_cast<HRESULT>(0x80040201));
  VARIANT v;
  ole::Ref<IRawElementProviderSimple> simple;
  button->QueryInterface(__uuidof(IRawElementProviderSimple), simple.outVoid());
  EXPECT_EQ(simple->GetPropertyValue(30005, &v), static_cast<HRESULT>(0x80040201));
  // `v` was not initialised, so this shows that the provider sets the variant to empty even when
  // it fails.
  EXPECT_EQ(v.vt, VT_EMPTY);
}

// A negative `max` asks for the whole range. The marker string keeps a failed call apart from a
// range that is really empty.
std::string Text(ITextRangeProvider* r, int max = -1) {
  BSTR b = nullptr;
  if (FAILED(r->GetText(max, &b)) || !b) return "<failed>";
  std::string out = ole::narrow(b, SysStringLen(b));
  SysFreeString(b);
  return out;
}

// Runs one text field through selection, search, comparison and selecting, then shortens its text
// while ranges are still held.
TEST_F(UiaProviderTest, TextRangesOfATextInput) {
  AccessNode input = Node(9, -1, platform::RoleTextInput, 0, platform::CanSetValue);
  input.Value = "hello wide world";
  // Offsets are half-open: "hello " fills 0 to 6, so 6 to 10 is "wide" and "world" is 11 to 16.
  input.SelStart = 6;
  input.SelEnd = 10;
  tree.Nodes = {input, Node(10, -1, platform::RoleTextInput, platform::StatePassword)};
  ole::Ref<IRawElementProviderSimple> root(provider->root());
  ole::Ref<IRawElementProviderFragment> rootFragment;
  root->QueryInterface(__uuidof(IRawElementProviderFragment), rootFragment.outVoid());
  ole::Ref<IRawElementProviderFragment> field(Child(rootFragment.get(), 0));
  ole::Ref<IRawElementProviderFragment> password(Child(rootFragment.get(), 1));
  // A password field must not expose its content, so it has no text pattern at all.
  EXPECT_EQ(Pattern<ITextProvider>(password.get(), 10014), nullptr);
  ole::Ref<ITextProvider> text(Pattern<ITextProvider>(field.get(), 10014));
  ASSERT_TRUE(text);
  sent.clear();

  SAFEARRAY* selection = nullptr;
  ASSERT_EQ(text->GetSelection(&selection), S_OK);
  LONG i = 0;
  IUnknown* unknown = nullptr;
  SafeArrayGetElement(selection, &i, &unknown);
  SafeArrayDestroy(selection);
  ASSERT_NE(unknown, nullptr);
  // The array's element already carries a reference, which the Ref takes over.
  ole::Ref<ITextRangeProvider> selected(static_cast<ITextRangeProvider*>(unknown));
  EXPECT_EQ(Text(selected.get()), "wide");
  EXPECT_EQ(Text(selected.get(), 2), "wi");

  ole::Ref<ITextRangeProvider> document;
  ASSERT_EQ(text->get_DocumentRange(document.out()), S_OK);
  EXPECT_EQ(Text(document.get()), "hello wide world");
  BSTR needle = SysAllocString(L"WORLD");
  ole::Ref<ITextRangeProvider> found;
  // The flags mean forwards and ignoring case, which is why the upper-case needle finds "world".
  ASSERT_EQ(document->FindText(needle, FALSE, TRUE, found.out()), S_OK);
  SysFreeString(needle);
  ASSERT_TRUE(found);
  EXPECT_EQ(Text(found.get()), "world");
  int diff = 0;
  ASSERT_EQ(document->CompareEndpoints(0, found.get(), 0, &diff), S_OK);
  // Both endpoints are starts, and the result is this range's position minus the other's: 0 - 11.
  EXPECT_EQ(diff, -11);
  EXPECT_EQ(document->CompareEndpoints(0, nullptr, 0, &diff), E_INVALIDARG);

  EXPECT_EQ(found->Select(), S_OK);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Action, platform::ActionSelectText);
  EXPECT_EQ(sent[0].ID, 9u);
  EXPECT_EQ(sent[0].From, 11);
  EXPECT_EQ(sent[0].To, 16);

  // The text shrinks under the range: it is clamped to what is left.
  tree.Nodes[0].Value = "hello";
  provider->update(tree);
  // The ranges read the element's newest text: with 5 characters left, 11 to 16 collapses to 5 to
  // 5, and the document range 0 to 16 becomes 0 to 5.
  EXPECT_EQ(Text(found.get()), "");
  EXPECT_EQ(Text(document.get()), "hello");
}

}  // namespace
}  // namespace kivo::windows
