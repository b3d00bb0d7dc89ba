/*
 * Serves the records of a framework dataset as the rows of a data connection. DoOpen records the
 * dataset's state and DoRestore puts it back; in between, DoFirst, DoNext and DoEOF walk the
 * records, while DoGetCols and DoGetRow go through the fields in the same index order, so both
 * agree on which column a value belongs to. When GetDataSet returns null, moving, reading and
 * opening fall back to the base class, while setting a filter and restoring touch no dataset.
 */
#include "reportlink/dataset_connection.h"

#include "engine/common/codec.h"
#include "platform/framework/fields.h"

namespace tessel {

using namespace kp;

// Field types without a case of their own become dtBlob, which DoGetRow sends as bytes; ftUnknown
// is treated as text.
TKPDataType KPDataTypeOfField(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftUnknown:
      return dtString;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return dtInteger;
    case ftBoolean:
      return dtBoolean;
    case ftFloat:
      return dtFloat;
    case ftCurrency:
      return dtCurrency;
    case ftBCD:
      return dtBCD;
    case ftDate:
      return dtDate;
    case ftTime:
      return dtTime;
    case ftDateTime:
      return dtDateTime;
    case ftMemo:
      return dtMemo;
    case ftGraphic:
      return dtGraphic;
    case ftLargeint:
      return dtInt64;
    default:
      return dtBlob;
  }
}

void TKPCustomDataSetConnection::DoFirst() {
  if (TDataSet* ds = GetDataSet()) ds->First(); else TKPCustomConnection::DoFirst();
}

void TKPCustomDataSetConnection::DoNext() {
  if (TDataSet* ds = GetDataSet()) ds->Next(); else TKPCustomConnection::DoNext();
}

bool TKPCustomDataSetConnection::DoEOF() {
  TDataSet* ds = GetDataSet();
  if (!ds) return TKPCustomConnection::DoEOF();
  if (!ds->Active()) return true;
  if (first_eof_test_) {
    // Right after Open the dataset stands on its first record; only an empty
    // one is at its end then.
    first_eof_test_ = false;
    // DoOpen leaves an already open dataset where it stands, so it may report Eof without Bof here
    // and still counts as having rows. An empty dataset reports both.
    return ds->Eof() && ds->Bof();
  }
  return ds->Eof();
}

void TKPCustomDataSetConnection::DoGetCols() {
  TDataSet* ds = GetDataSet();
  if (!ds) {
    TKPCustomConnection::DoGetCols();
    return;
  }
  for (int i = 0; i < ds->FieldCount(); ++i) {
    const TField* field = ds->Fields(i);
    const std::string& label = field->DisplayName();
    // A display name equal to the field name is sent as an empty label.
    WriteField(field->FieldName(), KPDataTypeOfField(field->DataType()), "",
               label != field->FieldName() ? label : "", field->DataSize());
  }
}

void TKPCustomDataSetConnection::DoGetRow() {
  TDataSet* ds = GetDataSet();
  if (!ds) {
    TKPCustomConnection::DoGetRow();
    return;
  }
  const auto& defs = FieldDefs();
  for (int i = 0; i < ds->FieldCount(); ++i) {
    const TField* field = ds->Fields(i);
    const size_t column = static_cast<size_t>(i);
    // Each field gets exactly one write call, even when it is excluded, null or beyond the
    // definitions, so the values stay in step with the field index.
    if (column >= defs.size() || !defs[column].Included || field->IsNull()) {
      WriteNullData();
      continue;
    }
    const std::string display = field->DisplayText();
    // The type in the field definition chooses the encoding, not the field's own type; the field
    // converts itself through the matching accessor.
    switch (defs[column].DataType) {
      case dtString: WriteStrData(display, field->AsString()); break;
      case dtInteger: WriteIntData(display, field->AsInteger()); break;
      case dtBoolean: WriteBoolData(display, field->AsBoolean()); break;
      case dtFloat: WriteFloatData(display, field->AsFloat()); break;
      case dtCurrency: WriteCurrData(display, field->AsFloat()); break;
      case dtBCD: WriteBCDData(display, field->AsFloat()); break;
      case dtDate:
      case dtTime:
      case dtDateTime: WriteDateTimeData(display, field->AsDateTime()); break;
      case dtInt64: WriteInt64Data(display, field->AsLargeInt()); break;
      // Reached by dtBlob, dtMemo and dtGraphic.
      default: {
        std::string bytes;
        if (field->IsBlob()) {
          ds->GetBlobFieldData(const_cast<TField*>(field), bytes);
        } else {
          bytes = field->AsString();
        }
        // A graphic stored with its 8-byte class header (16-bit 1, 16-bit
        // 256, 32-bit length of the rest) is sent without it.
        if (defs[column].DataType == dtGraphic && bytes.size() >= 8 &&
            LoadLe16(bytes.data()) == 1 && LoadLe16(bytes.data() + 2) == 256 &&
            LoadLe32(bytes.data() + 4) == bytes.size() - 8) {
          // For example, a 108-byte graphic whose length word holds 100 loses its first 8 bytes;
          // with another length word it is sent whole.
          bytes.erase(0, 8);
        }
        WriteBlobData(bytes.data(), static_cast<int32_t>(bytes.size()));
        break;
      }
    }
  }
}

// Joins the items with "and" and doubles quotes inside values: field Name, operator = and text
// O'Hara give [Name] = 'O''Hara'. Values are quoted whatever their type.
void TKPCustomDataSetConnection::DoSetFilter() {
  std::string text;
  TKPFilterItem item;
  while (ReadFilterItem(item)) {
    std::string value;
    for (char c : item.ValueText) {
      value += c;
      if (c == '\'') value += '\'';
    }
    if (!text.empty()) text += " and ";
    text += "[" + item.FieldName + "] " + item.Operator + " '" + value + "'";
  }
  TDataSet* ds = GetDataSet();
  // Tested only after the loop, so the request's items are read to the end even without a dataset.
  if (!ds) return;
  ds->SetFilterText(text);
  ds->SetFilterOptions(foNoPartialCompare);
  // A request without items gives an empty text and switches filtering off.
  ds->SetFiltered(!text.empty());
}

void TKPCustomDataSetConnection::DoOpen() {
  TDataSet* ds = GetDataSet();
  if (!ds) {
    TKPCustomConnection::DoOpen();
    return;
  }
  // The state is captured before Open below changes it. Only an open dataset has a position to
  // bookmark.
  was_active_ = ds->Active();
  had_bookmark_ = was_active_;
  if (had_bookmark_) bookmark_ = ds->GetBookmark();
  filter_text_ = ds->Filter();
  filtered_ = ds->Filtered();
  ds->DisableControls();
  if (!was_active_) {
    ds->Open();
    ds->First();
  }
  first_eof_test_ = true;
  opened_ = true;
}

void TKPCustomDataSetConnection::DoRestore() {
  TDataSet* ds = GetDataSet();
  if (!ds || !opened_) return;
  // Cleared first, so a second restore without a new DoOpen does nothing and EnableControls stays
  // paired with DisableControls.
  opened_ = false;
  if (!was_active_) ds->Close();
  ds->EnableControls();
  // The filter goes back before the bookmark, because the consumer's filter could hide the
  // bookmarked record.
  if (ds->Filter() != filter_text_) ds->SetFilterText(filter_text_);
  if (ds->Filtered() != filtered_) ds->SetFiltered(filtered_);
  if (had_bookmark_ && ds->Active()) {
    if (ds->BookmarkValid(bookmark_)) ds->GotoBookmark(bookmark_);
  }
  bookmark_.clear();
  had_bookmark_ = false;
}

TKPDataSetConnection::~TKPDataSetConnection() {
  // Listening ends before the dataset is let go; the call after it also withdraws the free
  // notification registered for this object.
  StopListening();
  SetDataSet(nullptr);
}

void TKPDataSetConnection::SetDataSet(TDataSet* data_set) {
  if (data_set_ == data_set) return;
  if (data_set_) data_set_->RemoveFreeNotification(this);
  data_set_ = data_set;
  if (data_set_) data_set_->FreeNotification(this);
}

void TKPDataSetConnection::Notification(TComponent* component, TOperation operation) {
  TKPCustomDataSetConnection::Notification(component, operation);
  if (operation == opRemove && component == data_set_) data_set_ = nullptr;
}

}  // namespace tessel
