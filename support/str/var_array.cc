#include "support/str/var_array.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "support/str/debug_hook.h"

namespace {

// The next capacity: (3 * capacity + 150) / 2 in 32-bit arithmetic; a
// result beyond the 32-bit range counts as negative (an invalid length).
int NextCapacity(int capacity) {
  const int64_t next = (3 * static_cast<int64_t>(capacity) + 150) / 2;
  if (next > INT32_MAX) throw std::bad_array_new_length();
  return static_cast<int>(next);
}

}  // namespace

VarArray::VarArray(int n) {
  if (n < 0) throw std::bad_array_new_length();
  elems = new void *[n];
  capacity = n;
}

VarArray::~VarArray() {
  if (RecordsTraceLevel() > 3) DebugTrace("~VarArray %d/%d\n", count, capacity);
  delete[] elems;
}

void **VarArray::New(bool growOnly) {
  if (count >= capacity || growOnly) {
    const int next = NextCapacity(capacity);
    void **block = new void *[next];
    if (elems != nullptr) {
      std::memcpy(block, elems, sizeof(void *) * capacity);
      delete[] elems;
    }
    elems = block;
    capacity = next;
    if (RecordsTraceLevel() > 4) DebugTrace("VarArray extend %d\n", next);
    if (growOnly) return nullptr;
  }
  return &elems[count++];
}

bool VarArray::TryGrow() {
  try {
    New(true);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void VarArray::Remove(int i) {
  if (i < 0 || i >= count) return;
  std::memmove(elems + i, elems + i + 1, sizeof(void *) * (count - i - 1));
  --count;
}

void *VarArray::Exchange(int i, void *p) {
  if (i < 0 || i >= count) return nullptr;
  return std::exchange(elems[i], p);
}

int VarArray::GrowthFor(int n) const {
  int64_t next = 0;
  if (capacity < n)
    next = (3 * static_cast<int64_t>(n) + 150) / 2;
  else if (static_cast<int64_t>(count) + n > capacity)
    next = (3 * static_cast<int64_t>(capacity) + 150) / 2;
  return next > INT32_MAX ? -1 : static_cast<int>(next);
}

// --- Sorting --------------------------------------------------------------
//
// Bentley & McIlroy, "Engineering a Sort Function": insertion sort below 7
// elements; pivot from the middle (7), the median of three (8 to 40) or the
// ninther (above 40); a three-way partition that gathers elements equal to
// the pivot at both ends and then swaps them into the middle.

void **VVarArray::Median3(void **a, void **b, void **c) const {
  return Compare(*a, *b) < 0
             ? (Compare(*b, *c) < 0 ? b : (Compare(*a, *c) < 0 ? c : a))
             : (Compare(*b, *c) > 0 ? b : (Compare(*a, *c) < 0 ? a : c));
}

// Sorts a[0..n) by insertion. With a move limit, stops and returns false
// once more than moveLimit moves were made (the range is then a partially
// sorted permutation of itself).
bool VVarArray::InsertionSort(void **a, int n, int moveLimit) {
  int moves = 0;
  for (int i = 1; i < n; ++i) {
    for (int j = i; j > 0 && Compare(a[j - 1], a[j]) > 0; --j) {
      std::swap(a[j - 1], a[j]);
      if (moveLimit > 0 && ++moves > moveLimit) return false;
    }
  }
  return true;
}

void VVarArray::SortRange(void **a, int n, int depth) {
  for (;;) {
    if (n < 7) {
      InsertionSort(a, n, 0);
      return;
    }
    // Introsort's bound: past 2 log2(n) rounds of partitioning (including
    // rounds retried after a failed insertion attempt), heapsort the rest.
    if (--depth < 0) {
      HeapSort(a, n);
      return;
    }
    void **pm = a + n / 2;
    if (n > 7) {
      void **pl = a;
      void **pn = a + n - 1;
      if (n > 40) {
        const int d = n / 8;
        pl = Median3(pl, pl + d, pl + 2 * d);
        pm = Median3(pm - d, pm, pm + d);
        pn = Median3(pn - 2 * d, pn - d, pn);
      }
      pm = Median3(pl, pm, pn);
    }
    std::swap(*a, *pm);

    bool swapped = false;
    void **pa = a + 1, **pb = a + 1;
    void **pc = a + n - 1, **pd = a + n - 1;
    for (;;) {
      int r;
      while (pb <= pc && (r = Compare(*pb, *a)) <= 0) {
        if (r == 0) {
          swapped = true;
          std::swap(*pa++, *pb);
        }
        ++pb;
      }
      while (pb <= pc && (r = Compare(*pc, *a)) >= 0) {
        if (r == 0) {
          swapped = true;
          std::swap(*pc, *pd--);
        }
        --pc;
      }
      if (pb > pc) break;
      std::swap(*pb++, *pc--);
      swapped = true;
    }

    // Nothing moved: the range is probably nearly sorted. Finish it by
    // insertion, but give up after 1024 moves. Giving up leaves a
    // permutation of the range with the partition undone, so the range is
    // partitioned afresh; the depth bound above ends such retries.
    if (!swapped) {
      if (InsertionSort(a, n, 1024)) return;
      continue;
    }

    void **pn = a + n;
    std::ptrdiff_t r = std::min(pa - a, pb - pa);
    std::swap_ranges(a, a + r, pb - r);
    r = std::min(pd - pc, pn - pd - 1);
    std::swap_ranges(pb, pb + r, pn - r);
    if ((r = pb - pa) > 1) SortRange(a, static_cast<int>(r), depth);
    if ((r = pd - pc) > 1) {
      a = pn - r;
      n = static_cast<int>(r);
      continue;
    }
    return;
  }
}

// Sorts a[0..n) in O(n log n) whatever the input.
void VVarArray::HeapSort(void **a, int n) {
  const auto less = [this](void *x, void *y) { return Compare(x, y) < 0; };
  std::make_heap(a, a + n, less);
  std::sort_heap(a, a + n, less);
}

void VVarArray::Sort() {
  if (count < 2) return;
  int depth = 0;
  for (int n = count; n > 1; n >>= 1) depth += 2;
  SortRange(elems, count, depth);
}

int VVarArray::LowerBound(const void *key) const {
  int lo = 0, hi = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (Compare(key, elems[mid]) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int VVarArray::IndexOf(const void *key) const {
  const int at = LowerBound(key);
  return at < count && Compare(key, elems[at]) == 0 ? at : -1;
}

void *VVarArray::FindSorted(const void *key) const {
  const int at = IndexOf(key);
  return at < 0 ? nullptr : elems[at];
}

void VVarArray::Uniq() {
  if (count == 0) return;
  int kept = 1;
  for (int i = 1; i < count; ++i)
    if (Compare(elems[i], elems[kept - 1]) != 0) elems[kept++] = elems[i];
  count = kept;
}

// Modes, by outcome of Compare(mine, theirs):
//         mine first           theirs first          equal
//   0     keep mine            keep theirs           destroy both
//   1     destroy mine         keep theirs           keep mine, destroy theirs
//   2     move mine            move theirs           destroy mine, move theirs
// (The modes are MergeDropShared, MergeKeepShared and MergeUnion.)
int VVarArray::MergeSorted(MergeMode mode, VVarArray &other) {
  enum Action { Keep, Destroy, Move };
  static const Action actions[3][3][2] = {
      // mine first, theirs first, equal: {mine, theirs}
      {{Keep, Keep}, {Keep, Keep}, {Destroy, Destroy}},
      {{Destroy, Keep}, {Keep, Keep}, {Keep, Destroy}},
      {{Move, Move}, {Move, Move}, {Destroy, Move}},
  };
  if (mode < 0 || mode > 2) return other.count;

  const int total = count + other.count;
  void **result = mode == MergeUnion && total > 0 ? new void *[total] : nullptr;
  int moved = 0;
  int i = 0, j = 0, keptMine = 0, keptTheirs = 0;
  auto act = [&](Action action, VVarArray &side, int &read, int &kept) {
    void *element = side.elems[read++];
    if (action == Keep) side.elems[kept++] = element;
    if (action == Destroy) side.Destroy(element);
    if (action == Move) result[moved++] = element;
  };
  while (i < count || j < other.count) {
    int outcome;  // 0 mine first, 1 theirs first, 2 equal
    if (j >= other.count) {
      outcome = 0;
    } else if (i >= count) {
      outcome = 1;
    } else {
      const int c = Compare(elems[i], other.elems[j]);
      outcome = c < 0 ? 0 : (c > 0 ? 1 : 2);
    }
    const Action *a = actions[mode][outcome];
    if (outcome != 1) act(a[0], *this, i, keptMine);
    if (outcome != 0) act(a[1], other, j, keptTheirs);
  }
  count = keptMine;
  other.count = keptTheirs;
  if (mode == MergeUnion) {
    delete[] elems;
    elems = result;
    capacity = total;
    count = moved;
    other.count = 0;
  }
  return other.count;
}
