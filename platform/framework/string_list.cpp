/*
 * Keeps a list of strings that is either free-form or held in CompareStrings order. Lookups,
 * ordered insertion and sorting all go through CompareStrings, so an override changes them
 * together. While sorted_ is set, positions come from the binary search in Find, which is right
 * only as long as items_ stays in that order.
 */
#include "platform/framework/string_list.h"

#include <algorithm>
#include <stdexcept>

namespace tessel {
namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// Bytes are compared unsigned, so those from 0x80 up sort after ASCII. Folding goes to upper case,
// which places '_' (95) after the letters: "a_" against "ab" gives 1 (95 against 'B', 66), but -1
// when case-sensitive (95 against 98). A prefix sorts first.
int TStringList::CompareStrings(const std::string& left, const std::string& right) const {
  const size_t n = std::min(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(caseSensitive_ ? left[i] : AsciiUpper(left[i]));
    const auto b = static_cast<unsigned char>(caseSensitive_ ? right[i] : AsciiUpper(right[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

bool TStringList::Find(const std::string& s, int& index) const {
  return BinarySearchStrings(items_, duplicates_, 0, index,
                             [&](const std::string& entry) { return CompareStrings(entry, s); });
}

int TStringList::Add(const std::string& s) {
  if (!sorted_) {
    items_.push_back(s);
    return Count() - 1;
  }
  int index = 0;
  // With dupAccept a new string lands before its equals: adding "b" to a, b, b, c returns 1.
  if (Find(s, index)) {
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw std::invalid_argument("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, s);
  return index;
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) throw std::logic_error("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
  items_.insert(items_.begin() + index, s);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
  items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const {
  if (sorted_) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(items_[static_cast<size_t>(i)], s) == 0) return i;
  }
  return -1;
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) {
    sorted_ = true;
    Sort();
  }
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == caseSensitive_) return;
  caseSensitive_ = value;
  // A new folding rule changes the order that Find's binary search depends on.
  if (sorted_) Sort();
}

void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const std::string& a, const std::string& b) {
    return CompareStrings(a, b) < 0;
  });
}

}  // namespace tessel
