// The framework's string list: an ordered list of strings that can keep
// itself sorted. Subclasses change the order by overriding CompareStrings
// (and Find, for searches that need more than an exact match).
//
// Threads: a list is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

namespace tessel {

enum TDuplicates { dupIgnore, dupAccept, dupError };

// The binary search of sorted string lists, from index `low` on:
// `compare(entry)` is the entry against the sought string. An equal entry
// records a match; a list that accepts duplicates keeps searching left so
// that the first of several equal entries is found, any other stops at the
// first equal entry it meets. `index` becomes where the string is or would
// be inserted.
template <typename Compare>
bool BinarySearchStrings(const std::vector<std::string>& items, TDuplicates duplicates, int low,
                         int& index, Compare compare) {
  int high = static_cast<int>(items.size()) - 1;
  bool found = false;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int c = compare(items[static_cast<size_t>(middle)]);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        if (duplicates != dupAccept) low = middle;
      }
    }
  }
  index = low;
  return found;
}

class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Items() const { return items_; }

  // Appends, or inserts in order when the list is sorted. A duplicate in a
  // sorted list is dropped (dupIgnore; the existing index is returned) or
  // raises std::invalid_argument (dupError). Returns the index of the string.
  int Add(const std::string& s);
  // Inserts at a position; not allowed on a sorted list (std::logic_error).
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Index of the first string equal to `s` under CompareStrings, -1 if none.
  virtual int IndexOf(const std::string& s) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  // Plain lists compare ignoring ASCII case unless this is set.
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value);

  // Sorts with CompareStrings (a stable sort).
  virtual void Sort();
  // Binary search of a sorted list: true when found; `index` is where the
  // string is, or would be inserted. A list that accepts duplicates finds
  // the first of several equal entries; otherwise the search stops at the
  // first equal entry it meets (such a list holds no duplicates).
  virtual bool Find(const std::string& s, int& index) const;
  // -1, 0 or 1.
  virtual int CompareStrings(const std::string& left, const std::string& right) const;

 protected:
  std::vector<std::string> items_;

 private:
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

}  // namespace tessel
