// VarArray: a growable array of untyped pointers, and VVarArray, which adds
// virtual compare and destroy so the array can be sorted and searched.
#ifndef SUPPORT_STR_VAR_ARRAY_H_
#define SUPPORT_STR_VAR_ARRAY_H_

// A growable array of pointers. It never owns what its slots point at.
// Growth: capacity becomes (3 * capacity + 150) / 2 -- 75, 187, 355, ...
class VarArray {
 public:
  VarArray() = default;
  // Preallocates n slots; a negative n raises std::bad_array_new_length.
  explicit VarArray(int n);
  VarArray(const VarArray &) = delete;
  VarArray &operator=(const VarArray &) = delete;
  ~VarArray();

  int Count() const { return count; }
  int Capacity() const { return capacity; }
  // The pointer in slot i, or null when i is out of range.
  void *Get(int i) const { return i >= 0 && i < count ? elems[i] : nullptr; }
  // Appends one pointer.
  void Put(void *p) { *New(false) = p; }
  // Adds a slot and returns its address (contents unset), growing when full.
  // With growOnly the array grows whatever its room and null is returned.
  void **New(bool growOnly = false);
  // Grows once; false when the allocation ran out of memory.
  bool TryGrow();
  // Removes slot i, moving the later slots down; nothing when out of range.
  void Remove(int i);
  // Stores p in slot i and returns the old pointer; null when out of range.
  void *Exchange(int i, void *p);
  // The capacity that adding n elements would grow to, 0 when they fit, or
  // -1 when that capacity would not fit in 32 bits.
  int GrowthFor(int n) const;

 protected:
  // Invariants: 0 <= count <= capacity; elems holds capacity slots, or is
  // null when capacity is 0.
  int capacity = 0;
  int count = 0;
  void **elems = nullptr;
};

// A VarArray with a compare and a destroy per element: sorting, binary
// search, de-duplication and merging of sorted arrays.
class VVarArray : public VarArray {
 public:
  VVarArray() = default;
  explicit VVarArray(int n) : VarArray(n) {}
  // Releases the slot block only; Destroy is not called.
  virtual ~VVarArray() = default;
  virtual int Compare(const void *a, const void *b) const = 0;
  virtual void Destroy(void *element) const = 0;

  // In-place quicksort (Bentley & McIlroy), ordered by Compare; heapsort
  // past a depth of 2 log2(n), so O(n log n) on every input.
  void Sort();
  // First position whose element is not less than key.
  int LowerBound(const void *key) const;
  // Position of an element equal to key, or -1 (sorted array).
  int IndexOf(const void *key) const;
  // The element equal to key, or null (sorted array).
  void *FindSorted(const void *key) const;
  // Drops every element equal to the last kept one (neighbours only).
  void Uniq();
  // How MergeSorted combines two sorted arrays.
  enum MergeMode {
    MergeDropShared = 0,  // each keeps only what the other lacks
    MergeKeepShared = 1,  // this keeps what both hold, other what it alone has
    MergeUnion = 2,       // this takes both (shared ones once), other empties
  };
  // Merges with another sorted array of the same kind. Returns other's new
  // count.
  int MergeSorted(MergeMode mode, VVarArray &other);

 private:
  void SortRange(void **a, int n, int depth);
  void HeapSort(void **a, int n);
  bool InsertionSort(void **a, int n, int moveLimit);
  void **Median3(void **a, void **b, void **c) const;
};

#endif  // SUPPORT_STR_VAR_ARRAY_H_
