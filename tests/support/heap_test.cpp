// The library's heap: the first free block that fits, rounding and splitting of blocks, and
// free blocks merged with their neighbours.
#include "startup_fixture.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Blocks = std::vector<std::pair<int, int>>;  // (used, size) in address order

struct Heap : StartedLibrary {
    void SetUp() override { start(); }

    // Makes the heap an area of `bytes` bytes (its last word the sentinel) at its usual start.
    std::uint32_t small_heap(std::uint16_t bytes) {
        return heap_init(data_pointer(static_data_size),
                         data_pointer(std::uint16_t(static_data_size + bytes)));
    }
    static Blocks blocks() {
        Blocks out;
        heap_walk([](void* ctx, int used,
                     std::uint16_t size) { static_cast<Blocks*>(ctx)->emplace_back(used, size); },
                  &out);
        return out;
    }
    static std::uint16_t size_word(void* p) {
        auto* b = static_cast<std::uint8_t*>(p) - 2;
        return std::uint16_t(b[0] | (b[1] << 8));
    }
    static void set_word_at(void* p, std::uint16_t v) {
        auto* b = static_cast<std::uint8_t*>(p);
        b[0] = std::uint8_t(v & 0xFF);
        b[1] = std::uint8_t(v >> 8);
    }
    static void set_size_word(void* p, std::uint16_t v) {
        set_word_at(static_cast<std::uint8_t*>(p) - 2, v);
    }
    std::uint16_t offset(void* p) { return data_offset(p); }

    // Runs `body`, which must stop with the heap error; checks the report.
    void expect_heap_error(std::uint16_t detail, std::uint16_t at,
                           const std::function<void()>& body) {
        dos::console_output().clear();
        EXPECT_EQ(exit_code_of(body), 1);
        EXPECT_EQ(console(), "\r\nQLIB UNRECOVERABLE ERROR 21 10");
        EXPECT_EQ(heap_error_detail, detail);
        EXPECT_EQ(heap_error_offset, at);
    }
};

TEST_F(Heap, InitMakesOneFreeBlockFilledWithA5) {
    EXPECT_EQ(small_heap(102), 100u);
    EXPECT_EQ(blocks(), (Blocks{{0, 100}}));
    EXPECT_EQ(heap_end, static_data_size + 100);
    for (int i = 4; i < 102; ++i) ASSERT_EQ(data_group_base[static_data_size + i], 0xA5) << i;
}

struct NeedCase {
    std::uint16_t request;
    int block_size;
};

TEST_F(Heap, RequestsAreRoundedToEvenBlocksOfAtLeastFour) {
    const NeedCase cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 6}, {4, 6}, {5, 8}, {100, 102}};
    for (const NeedCase& c : cases) {
        small_heap(202);
        void* p = heap_alloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(offset(p), static_data_size + 2);
        EXPECT_EQ(size_word(p), c.block_size) << c.request;
        EXPECT_EQ(blocks(), (Blocks{{1, c.block_size}, {0, 200 - c.block_size}})) << c.request;
    }
}

TEST_F(Heap, BlockIsSplitWhenAtLeastFourBytesRemain) {
    small_heap(12);           // one free block of 10
    void* p = heap_alloc(4);  // need 6
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(blocks(), (Blocks{{1, 6}, {0, 4}}));
}

TEST_F(Heap, WholeBlockIsHandedOutWhenLessThanFourWouldRemain) {
    small_heap(12);
    void* p = heap_alloc(6);  // need 8, 2 would remain
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size_word(p), 10);
    EXPECT_EQ(blocks(), (Blocks{{1, 10}}));
    EXPECT_EQ(heap_alloc(0), nullptr);
}

TEST_F(Heap, NoBlockLargeEnoughGivesNull) {
    small_heap(102);
    EXPECT_EQ(heap_alloc(99), nullptr);
    EXPECT_EQ(heap_alloc(0xFFFF), nullptr);
    EXPECT_NE(heap_alloc(98), nullptr);
}

TEST_F(Heap, FirstFreeBlockThatFitsIsTaken) {
    small_heap(202);
    void* a = heap_alloc(8);   // 10
    void* b = heap_alloc(2);   // 4
    void* c = heap_alloc(28);  // 30
    void* d = heap_alloc(2);   // 4
    heap_free(a);
    heap_free(c);
    EXPECT_EQ(blocks(), (Blocks{{0, 10}, {1, 4}, {0, 30}, {1, 4}, {0, 152}}));
    void* e = heap_alloc(12);  // need 14: the hole of 10 is too small, the 30 one fits
    EXPECT_EQ(e, c);
    EXPECT_EQ(blocks(), (Blocks{{0, 10}, {1, 4}, {1, 14}, {0, 16}, {1, 4}, {0, 152}}));
    void* f = heap_alloc(6);  // need 8: the first hole
    EXPECT_EQ(f, a);
    (void)b;
    (void)d;
}

TEST_F(Heap, FreeingNeighboursInEitherOrderLeavesOneBlock) {
    for (bool forward : {true, false}) {
        small_heap(102);
        void* a = heap_alloc(10);
        void* b = heap_alloc(10);
        void* guard = heap_alloc(10);  // keeps b away from the free rest
        heap_free(forward ? a : b);
        heap_free(forward ? b : a);
        EXPECT_EQ(blocks(), (Blocks{{0, 24}, {1, 12}, {0, 64}})) << forward;
        (void)guard;
    }
}

TEST_F(Heap, FreeingTheMiddleBlockMergesBothSides) {
    small_heap(102);
    void* a = heap_alloc(10);
    void* b = heap_alloc(10);
    void* c = heap_alloc(10);
    heap_free(a);
    heap_free(c);  // merges with the free rest
    EXPECT_EQ(blocks(), (Blocks{{0, 12}, {1, 12}, {0, 76}}));
    heap_free(b);
    EXPECT_EQ(blocks(), (Blocks{{0, 100}}));
    EXPECT_NE(heap_alloc(98), nullptr);
}

TEST_F(Heap, FreeOfNullIsIgnored) {
    small_heap(102);
    heap_free(nullptr);
    EXPECT_EQ(blocks(), (Blocks{{0, 100}}));
}

TEST_F(Heap, HeapInitWithoutStartReusesTheAreaAndClearsTheError) {
    small_heap(102);
    heap_alloc(10);
    heap_error_detail = 5;
    EXPECT_EQ(heap_init(nullptr, nullptr), 100u);
    EXPECT_EQ(blocks(), (Blocks{{0, 100}}));
    EXPECT_EQ(heap_error_detail, 0);
}

TEST_F(Heap, StartUpHeapServesTheDownloadSizedBuffer) {
    void* p = heap_alloc(8000);
    ASSERT_NE(p, nullptr);
    heap_check();
    heap_free(p);
    heap_check();
}

// ---- Error details -----------------------------------------------------------------------

TEST_F(Heap, FreeingTheSamePointerTwiceStops) {
    small_heap(102);
    void* a = heap_alloc(10);
    void* b = heap_alloc(10);
    heap_free(a);
    expect_heap_error(3, offset(a) - 2, [&] { heap_free(a); });
    (void)b;
}

TEST_F(Heap, FreeingAPointerTwiceAfterItMergedStops) {
    small_heap(102);
    void* a = heap_alloc(10);
    void* b = heap_alloc(10);
    heap_alloc(10);
    heap_free(a);
    heap_free(b);  // merged into a's block
    expect_heap_error(3, offset(b) - 2, [&] { heap_free(b); });
}

TEST_F(Heap, PointerThatDesignatesNoBlockGivesDetailOne) {
    small_heap(102);
    void* a = heap_alloc(10);
    std::uint16_t block = offset(a) - 2;
    // Before the heap start.
    expect_heap_error(1, static_data_size - 2, [&] { heap_free(data_pointer(static_data_size)); });
    // Odd size, size below 4, size past the heap end.
    for (std::uint16_t bad : {11, 2, 0, 200}) {
        small_heap(102);
        a = heap_alloc(10);
        set_size_word(a, bad);
        expect_heap_error(1, block, [&] { heap_free(a); });
    }
    // Past the heap end, and outside the data group altogether.
    small_heap(102);
    expect_heap_error(1, heap_end + 2,
                      [&] { heap_free(data_pointer(std::uint16_t(heap_end + 4))); });
    std::uint8_t elsewhere[8] = {};
    small_heap(102);
    EXPECT_EQ(exit_code_of([&] { heap_free(elsewhere + 2); }), 1);
    EXPECT_EQ(heap_error_detail, 1);
}

TEST_F(Heap, FreedBlockOverlappingTheNextFreeBlockGivesDetailTwo) {
    small_heap(102);
    void* a = heap_alloc(10);  // block of 12, the free rest follows it
    set_size_word(a, 16);
    expect_heap_error(2, offset(a) - 2, [&] { heap_free(a); });
}

TEST_F(Heap, FreeBlockWithBadLinkGivesDetailFive) {
    small_heap(102);
    void* a = heap_alloc(10);
    void* b = heap_alloc(10);
    heap_alloc(10);
    heap_free(a);
    // a's free block now links to the free rest; make it point into itself.
    set_word_at(a, std::uint16_t(offset(a)));
    expect_heap_error(5, offset(a) - 2, [] { heap_check(); });
    // A free block beyond the end.
    small_heap(102);
    a = heap_alloc(10);
    heap_alloc(10);
    heap_free(a);
    set_word_at(a, std::uint16_t(heap_end));
    expect_heap_error(5, heap_end, [] { heap_check(); });
    (void)b;
}

TEST_F(Heap, UsedBlockWithBadSizeGivesDetailSix) {
    for (std::uint16_t bad : {7, 2}) {
        small_heap(102);
        void* a = heap_alloc(10);
        set_size_word(a, bad);
        expect_heap_error(6, offset(a) - 2, [] { heap_check(); });
    }
}

TEST_F(Heap, UsedBlockRunningIntoTheNextFreeBlockGivesDetailSeven) {
    small_heap(102);
    void* a = heap_alloc(10);
    set_size_word(a, 14);
    expect_heap_error(7, offset(a) - 2, [] { heap_check(); });
    // The last used block running past the heap end.
    small_heap(102);
    a = heap_alloc(98);
    set_size_word(a, 102);
    expect_heap_error(7, offset(a) - 2, [] { heap_check(); });
}

TEST_F(Heap, OverwrittenSentinelIsFoundByCheckAndByFree) {
    small_heap(102);
    std::uint8_t* a = static_cast<std::uint8_t*>(heap_alloc(98));  // the whole heap
    a[98] = 0;                                                     // one byte past the last block
    expect_heap_error(8, heap_end, [] { heap_check(); });

    small_heap(102);
    void* b = heap_alloc(10);
    a = static_cast<std::uint8_t*>(heap_alloc(86));
    a[87] = 'x';
    expect_heap_error(9, offset(b) - 2, [&] { heap_free(b); });
}

TEST_F(Heap, AllocationOverADamagedFreeListStopsInsteadOfWritingOutside) {
    small_heap(102);
    void* a = heap_alloc(10);
    heap_alloc(10);
    heap_free(a);
    set_size_word(a, 0xF000);  // a free block claiming far more than the heap
    expect_heap_error(5, offset(a) - 2, [] { heap_alloc(50); });
}

}  // namespace

namespace {

TEST_F(Heap, AreaTooSmallForTheSentinelIsLeftUntouched) {
    std::uint8_t* at = data_pointer(static_data_size);
    at[0] = 0x11;
    at[1] = 0x22;
    EXPECT_EQ(heap_init(at, at + 1), 0u);
    EXPECT_EQ(at[0], 0x11);
    EXPECT_EQ(at[1], 0x22);
    EXPECT_EQ(heap_init(nullptr, nullptr), 0u);
    EXPECT_EQ(at[0], 0x11);
    EXPECT_EQ(heap_alloc(0), nullptr);
    EXPECT_EQ(data_group_base[0], 0x55) << "the guard word stays";
}

}  // namespace
