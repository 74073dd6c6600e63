#include "kivo/internal/windows/data_object_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/internal/windows/transfer_formats.h"
#include "kivo/internal/windows/transfer_formats_windows.h"

namespace kivo::windows {
namespace {

using ::testing::ElementsAre;

FORMATETC Request(uint16_t id, DWORD tymed) {
  FORMATETC f{};
  f.cfFormat = id;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = tymed;
  return f;
}

// The formats an object lists, as names (registered) or numbers (predefined), with media.
std::vector<std::string> Listed(IDataObject* object) {
  IEnumFORMATETC* e = nullptr;
  EXPECT_EQ(object->EnumFormatEtc(DATADIR_GET, &e), S_OK);
  std::vector<std::string> out;
  FORMATETC f;
  ULONG got = 0;
  while (e && e->Next(1, &f, &got) == S_OK) {
    std::string name = oleRegisteredFormatName(f.cfFormat);
    if (name.empty()) name = std::to_string(f.cfFormat);
    out.push_back(name + (f.tymed == (TYMED_HGLOBAL | TYMED_ISTREAM) ? "" : " (hglobal)"));
  }
  if (e) e->Release();
  return out;
}

class DataObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { initDropTarget(); }
};

TEST_F(DataObjectTest, OffersTheWritingTableInOrder) {
  const transfer::Data data = transfer::New(transfer::NewItem(
      transfer::Bytes("text/plain", "hi"), transfer::Bytes("image/png", "\x89PNG"),
      transfer::Bytes("text/html", "<b>x</b>")));
  DataObject* drag = newTransferData(data, "tok", false);
  EXPECT_THAT(Listed(drag),
              ElementsAre("text/plain", "13", "image/png", "PNG", "text/html", "HTML Format",
                          "application/x-kivo-drag-session"));
  drag->Release();

  DataObject* clip = newTransferData(data, "", true);
  EXPECT_THAT(Listed(clip),
              ElementsAre("text/plain", "Kivo.Transfer.Length:text/plain", "13", "image/png",
                          "Kivo.Transfer.Length:image/png", "PNG", "8", "text/html",
                          "Kivo.Transfer.Length:text/html", "HTML Format"));
  clip->Release();
}

TEST_F(DataObjectTest, EnumeratorSteps) {
  DataObject* object = newTransferData(transfer::TextData("x"), "", false);
  IEnumFORMATETC* e = nullptr;
  EXPECT_EQ(object->EnumFormatEtc(DATADIR_SET, &e), E_NOTIMPL);
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &e), S_OK);
  FORMATETC records[10];
  ULONG got = 99;
  EXPECT_EQ(e->Next(10, records, &got), S_FALSE);
  EXPECT_EQ(got, 2u);  // the registered "text/plain" and CF_UNICODETEXT
  EXPECT_EQ(records[1].cfFormat, cfUnicodeText);
  EXPECT_EQ(e->Next(1, records, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  IEnumFORMATETC* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(1, records, nullptr), S_OK);
  EXPECT_EQ(records[0].cfFormat, cfUnicodeText);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  clone->Release();
  e->Release();
  object->Release();
}

TEST_F(DataObjectTest, GetDataMediaAndFailures) {
  int runs = 0;
  const transfer::Data data = transfer::New(transfer::NewItem(
      transfer::Bytes("text/plain", ""),
      transfer::Lazy("application/x-broken", [&]() -> base::Result<std::string> {
        runs++;
        return base::Error("disk gone");
      })));
  DataObject* object = newTransferData(data, "", false);

  // Both media accepted: a stream positioned at its end.
  FORMATETC both = Request(cfUnicodeText, TYMED_HGLOBAL | TYMED_ISTREAM);
  STGMEDIUM m{};
  ASSERT_EQ(object->GetData(&both, &m), S_OK);
  ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  ULARGE_INTEGER pos{};
  LARGE_INTEGER zero{};
  m.pstm->Seek(zero, STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos.QuadPart, 2u);  // the NUL unit of the empty text
  EXPECT_EQ(readDragStream(m.pstm).ValueOr("?"), std::string(2, '\0'));
  ReleaseStgMedium(&m);

  // Global memory alone: at least one byte even for an empty payload.
  FORMATETC global = Request(registerClipboardFormat("text/plain"), TYMED_HGLOBAL);
  ASSERT_EQ(object->GetData(&global, &m), S_OK);
  EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  EXPECT_GE(GlobalSize(m.hGlobal), 1u);
  ReleaseStgMedium(&m);

  FORMATETC badAspect = Request(cfUnicodeText, TYMED_HGLOBAL);
  badAspect.dwAspect = DVASPECT_ICON;
  FORMATETC badMedium = Request(cfUnicodeText, TYMED_GDI);
  FORMATETC absent = Request(cfHDrop, TYMED_HGLOBAL);
  for (FORMATETC* f : {&badAspect, &badMedium, &absent}) {
    EXPECT_EQ(object->GetData(f, &m), kFormatEtcInvalid);
    EXPECT_EQ(object->QueryGetData(f), kFormatEtcInvalid);
  }
  EXPECT_EQ(object->QueryGetData(&global), S_OK);

  FORMATETC broken = Request(registerClipboardFormat("application/x-broken"), TYMED_HGLOBAL);
  EXPECT_EQ(object->GetData(&broken, &m), E_FAIL);
  EXPECT_EQ(object->GetData(&broken, &m), E_FAIL);
  EXPECT_EQ(runs, 1);  // the transfer payload keeps the provider's answer
  ASSERT_TRUE(object->err.has_value());
  EXPECT_EQ(object->err->Text(), "disk gone");
  EXPECT_EQ(dragResult(object, kDragDropDrop, DROPEFFECT_COPY).Operation, 0);
  object->Release();
}

TEST_F(DataObjectTest, SetDataKeepsTheLastGlobalMedium) {
  DataObject* object = newTransferData(transfer::TextData("x"), "", false);
  const uint16_t id = registerClipboardFormat("application/x-kivo-note");
  FORMATETC f = Request(id, TYMED_HGLOBAL);
  STGMEDIUM stream{};
  stream.tymed = TYMED_ISTREAM;
  EXPECT_EQ(object->SetData(&f, &stream, TRUE), kFormatEtcInvalid);

  for (const char* text : {"first", "second"}) {
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = dataGlobal(text);
    ASSERT_EQ(object->SetData(&f, &m, TRUE), S_OK);
  }
  EXPECT_EQ(Listed(object).back(), "application/x-kivo-note (hglobal)");
  EXPECT_EQ(Listed(object).size(), 3u);
  FORMATETC stream_only = Request(id, TYMED_ISTREAM);
  STGMEDIUM out{};
  EXPECT_EQ(object->GetData(&stream_only, &out), kFormatEtcInvalid);
  base::Result<std::string> got = oleDataBytes(object, id);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got->substr(0, 6), "second");
  object->Release();
}

TEST_F(DataObjectTest, OfferOfADragSource) {
  base::Result<transfer::Data> files = transfer::FileData({"C:\\a.txt"});
  ASSERT_TRUE(files.Ok());
  DataObject* object = newTransferData(*files, "", false);
  // The session token as another program might store it: global memory padded with zeros.
  const uint16_t session = registerClipboardFormat("application/x-kivo-drag-session");
  FORMATETC f = Request(session, TYMED_HGLOBAL);
  STGMEDIUM m{};
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = dataGlobal(std::string("0123456789\0\0\0\0\0\0", 16));
  ASSERT_EQ(object->SetData(&f, &m, TRUE), S_OK);

  struct Case {
    DWORD allowed, keys;
    transfer::Operation operations, suggested;
  } cases[] = {
      {DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, 0, 3, 0},
      {DROPEFFECT_COPY, MK_CONTROL, 1, transfer::Copy},
      {DROPEFFECT_MOVE, MK_SHIFT, 2, transfer::Move},
      {DROPEFFECT_LINK, MK_CONTROL | MK_SHIFT, 0, transfer::Copy},
  };
  for (const Case& c : cases) {
    OleOffer offer = oleOffer(object, c.allowed, c.keys);
    EXPECT_EQ(offer.Drag.Offer.Operations, c.operations);
    EXPECT_EQ(offer.Drag.Offer.Suggested, c.suggested);
    EXPECT_EQ(offer.Drag.Session, "0123456789");
    EXPECT_TRUE(offer.Drag.HasFiles);
    EXPECT_THAT(offer.Drag.Formats,
                ElementsAre("application/x-kivo-file-list", "text/uri-list"));
    EXPECT_EQ(offer.IDs.at("application/x-kivo-file-list"), cfHDrop);
    EXPECT_EQ(offer.IDs.at("text/uri-list"), registerClipboardFormat("UniformResourceLocatorW"));
  }
  object->Release();
}

TEST(DragResultTest, FromTheDragLoopsAnswer) {
  initDropTarget();
  DataObject* object = newTransferData(transfer::TextData("x"), "", false);
  struct Case {
    HRESULT hr;
    DWORD effect;
    transfer::Operation op;
    bool canceled;
    const char* err;
  } cases[] = {
      {kDragDropDrop, DROPEFFECT_MOVE | DROPEFFECT_LINK, transfer::Move, false, ""},
      {kDragDropCancel, DROPEFFECT_COPY, 0, true, ""},
      {S_OK, DROPEFFECT_COPY, 0, true, ""},
      {E_OUTOFMEMORY, 0, 0, false, "kivo: DoDragDrop failed (HRESULT 0x8007000e)"},
  };
  for (const Case& c : cases) {
    transfer::Result r = dragResult(object, c.hr, c.effect);
    EXPECT_EQ(r.Operation, c.op);
    EXPECT_EQ(r.Canceled, c.canceled);
    EXPECT_EQ(r.Err ? r.Err->Text() : "", c.err);
  }
  object->Release();

  DropSource* source = new DropSource();
  EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(source->QueryContinueDrag(FALSE, 0), kDragDropDrop);
  EXPECT_EQ(source->QueryContinueDrag(TRUE, MK_LBUTTON), kDragDropCancel);
  source->canceled = true;
  EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), kDragDropCancel);
  EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), kDragDropUseDefaultCursors);
  source->Release();
}

}  // namespace
}  // namespace kivo::windows
