// The registrations live in a fixed table that the interrupt handler reads without taking
// a lock or allocating, as a signal handler must.
#include "common/interrupt_cleanup.hpp"

#include <atomic>
#include <cstring>

#include "common/platform.hpp"

namespace mosaico::InterruptCleanup {

namespace {

using Char = std::filesystem::path::value_type;

enum Kind { kFile, kNumbered, kFolder };
// A slot goes from kFree through kFilling to kLive; RunAll skips whatever is not kLive, so it
// never reads a half-written path.
enum State { kFree, kFilling, kLive };

struct Slot {
    std::atomic<int> state{kFree};
    int kind = kFile;
    std::atomic<long> count{0};
    Char path[1024] = {};
};

constexpr int kSlots = 128;
Slot g_slots[kSlots];

int Register(const std::filesystem::path& path, int kind) {
    const auto& native = path.native();
    // Room for the longest number and ".tmp" after a stem.
    if (native.size() + 32 >= std::size(Slot{}.path)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        // A failed exchange overwrites expected with the state it found, so it is set afresh for
        // each slot.
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        Slot& slot = g_slots[i];
        slot.kind = kind;
        // A reused slot must not keep its former count, or RunAll would remove numbered files that
        // SetCount never announced for the new stem.
        slot.count.store(0);
        std::memcpy(slot.path, native.c_str(), (native.size() + 1) * sizeof(Char));
        slot.state.store(kLive);
        return i;
    }
    return -1;
}

void RemoveNumberedFiles(const Slot& slot) {
    Char name[std::size(Slot{}.path)];
    std::size_t stem = 0;
    while (slot.path[stem] != 0) {
        name[stem] = slot.path[stem];
        ++stem;
    }
    const long count = slot.count.load();
    for (long n = 1; n <= count; ++n) {
        Char digits[24];
        std::size_t d = 0;
        // The digits come out last first and are copied in reverse: for n = 120 they are 0, 2, 1,
        // and the stem is followed by 120.tmp.
        for (long v = n; v > 0; v /= 10) digits[d++] = static_cast<Char>('0' + v % 10);
        std::size_t at = stem;
        while (d > 0) name[at++] = digits[--d];
        for (const char c : {'.', 't', 'm', 'p'}) name[at++] = static_cast<Char>(c);
        name[at] = 0;
        platform::RemoveFileNow(name);
    }
}

void RunAll() {
    // Files go in the first pass and folders in the second, since a folder can be removed only
    // once it is empty.
    for (int pass = 0; pass < 2; ++pass) {
        for (Slot& slot : g_slots) {
            if (slot.state.load() != kLive) continue;
            if (pass == 0 && slot.kind == kFile) platform::RemoveFileNow(slot.path);
            if (pass == 0 && slot.kind == kNumbered) RemoveNumberedFiles(slot);
            if (pass == 1 && slot.kind == kFolder) platform::RemoveFolderNow(slot.path);
        }
    }
}

}  // namespace

void Install() { platform::OnInterrupt(&RunAll); }

int Remove(const std::filesystem::path& path) { return Register(path, kFile); }

int RemoveNumbered(const std::filesystem::path& stem) { return Register(stem, kNumbered); }

void SetCount(int registration, long count) {
    // A registration of -1 found no room, so it has no slot to update.
    if (registration >= 0) g_slots[registration].count.store(count);
}

int RemoveFolder(const std::filesystem::path& path) { return Register(path, kFolder); }

// Setting the caller's number to -1 makes a second call do nothing; otherwise it could free a slot
// that another registration has taken since.
void Forget(int& registration) {
    if (registration >= 0) g_slots[registration].state.store(kFree);
    registration = -1;
}

void RunForTest() { RunAll(); }

}  // namespace mosaico::InterruptCleanup
