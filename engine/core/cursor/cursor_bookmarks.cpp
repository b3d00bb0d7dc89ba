// Bookmarks: the physical record number in physical order, the current key
// entry in index order (index_search.cpp).

#include <cstring>

#include "engine/common/codec.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"

namespace tessel {

// Bookmarks take one of two forms, chosen by the navigation order at the time of the call: a
// record number in physical order, or a key entry handled by the Index functions. Size, capture,
// comparison and repositioning all make that same choice, so a bookmark is meaningful only while
// the order it was taken in is current. Remote cursors hand the public operations to their
// server-side counterparts.
int32_t TDataCursor::GetBookmarkSize() const {
  if (remote_) [[unlikely]] return remote_->GetBookmarkSize();
  return GetIsPhysicalNavigation() ? PHYSICAL_BOOKMARK_SIZE : IndexBookmarkSize();
}

void TDataCursor::GetBookmark(void* bookmark) const {
  if (remote_) [[unlikely]] return RemoteGetBookmark(bookmark);
  if (!GetIsPhysicalNavigation()) {
    IndexGetBookmark(bookmark);
    return;
  }
  // The number is stored little-endian, so the bookmark bytes do not depend on the machine.
  StoreLe32(static_cast<uint8_t*>(bookmark), static_cast<uint32_t>(physRecNo_));
}

void TDataCursor::ClearBookmark(void* bookmark) const {
  // In physical order the zeros read back as record number 0, which RepositionOnBookmark treats as
  // the place before the first record.
  std::memset(bookmark, 0, static_cast<size_t>(GetBookmarkSize()));
}

void TDataCursor::RepositionOnBookmark(const void* bookmark) {
  if (!GetIsPhysicalNavigation()) {
    IndexGotoBookmark(bookmark);
    return;
  }
  const auto number = static_cast<int32_t>(LoadLe32(static_cast<const uint8_t*>(bookmark)));
  if (number == 0) {
    // A bookmark of no record: before the first record.
    GotoFirstPosition();
    // Stepping back one from the first position, since there is no record 0 to go to.
    SkipRecords(-1);
    return;
  }
  PhysicalGotoRecord(number);
}

bool TDataCursor::OnBookmark(const void* bookmark) const {
  // Before the first or after the last record there is no current record to match, whatever the
  // bookmark holds.
  if (bof_ || eof_) return false;
  std::vector<uint8_t> current(static_cast<size_t>(GetBookmarkSize()));
  GetBookmark(current.data());
  return CompareBookmarks(current.data(), bookmark) == 0;
}

bool TDataCursor::SetToBookmark(const void* bookmark, bool nearest, bool noChangeDetection) {
  if (remote_) [[unlikely]] return RemoteSetToBookmark(bookmark, nearest);
  TCursorBracket bracket(*this, noChangeDetection);
  RepositionOnBookmark(bookmark);
  RefreshCurrentRecord(READ_FORWARD);
  // With nearest any landing place counts as success. Otherwise the position after the refresh is
  // compared again, because the refresh may have settled on a different record. This is done
  // inside the bracket, before Close.
  const bool arrived = nearest || OnBookmark(bookmark);
  bracket.Close();
  return arrived;
}

int TDataCursor::CompareBookmarks(const void* left, const void* right) const {
  if (remote_) [[unlikely]] return RemoteCompareBookmarks(left, right);
  if (!GetIsPhysicalNavigation()) return IndexCompareBookmarks(left, right);
  const auto a = static_cast<int32_t>(LoadLe32(static_cast<const uint8_t*>(left)));
  const auto b = static_cast<int32_t>(LoadLe32(static_cast<const uint8_t*>(right)));
  // Compared and not subtracted, so large differences cannot overflow: 7 against 12 gives -1, 12
  // against 7 gives 1.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace tessel
