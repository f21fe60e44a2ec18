#include "memory/code-forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "memory/memory-manager.h"
#include "memory/series.h"

namespace vum::forms {

Mode mode = Mode::on;

bool parse_mode(const char* text, Mode* out) {
    static const struct {
        const char* name;
        Mode mode;
    } names[] = {{"off", Mode::off}, {"on", Mode::on}, {"forced", Mode::forced}, {"verify", Mode::verify}};
    for (const auto& n : names)
        if (std::strcmp(text, n.name) == 0) {
            *out = n.mode;
            return true;
        }
    return false;
}

void init() {
    mode = Mode::on;
    const char* text = std::getenv("VUM_FORMS");
    if (!text || !*text) return;
    if (!parse_mode(text, &mode))
        std::fprintf(stderr, "VUM_FORMS: \"%s\" is not a setting (off, on, forced or verify); forms stay on\n", text);
}

Snapshot snapshot(uint32_t node) {
    Snapshot s;
    s.node = node;
    const SeriesBuffer* b = nodes::buffer(node);
    const Cell* head = series::cells_head(node);
    s.cells.assign(head, head + b->cell_count());
    return s;
}

bool matches(const Snapshot& s, std::string* why) {
    const SeriesBuffer* b = nodes::buffer(s.node);
    size_t n = b->cell_count();
    if (n != s.cells.size()) {
        if (why) *why = "its length went from " + std::to_string(s.cells.size()) + " to " + std::to_string(n) + " cells";
        return false;
    }
    const Cell* now = series::cells_head(s.node);
    for (size_t i = 0; i < n; i++) {
        if (std::memcmp(&now[i], &s.cells[i], sizeof(Cell)) == 0) continue;
        if (why) *why = "cell " + std::to_string(i) + " changed";
        return false;
    }
    return true;
}

void check_unchanged(const Snapshot& s, const char* where) {
    std::string why;
    if (matches(s, &why)) return;
    std::fprintf(stderr, "*** Internal: block %u was written past the write barrier (%s), found at %s\n", s.node,
                 why.c_str(), where);
    std::abort();
}

std::vector<Form*>& table = *new std::vector<Form*>(1, nullptr);
namespace {
std::vector<uint32_t> free_slots;
uint32_t live = 0;
uint32_t made_since_collection = 0;
}  // namespace

// Null also when the memory for a form ran out: the walk runs the block.
Form* make(uint32_t node) {
    if (live >= max_forms) {
        // A quarter of the table made since: a table full of forms that are
        // alive does not ask at every refusal.
        if (made_since_collection >= max_forms / 4) memory::collect_soon();
        return nullptr;
    }
    try {
        if (free_slots.empty() && table.size() == table.capacity())
            // Doubling stops at the bound: the entry past a power of two would
            // otherwise take twice the table's room for one more form.
            table.reserve(std::min<size_t>(2 * table.capacity(), max_forms + 1));
        // Releasing a form, which the collector does, then never allocates.
        free_slots.reserve(table.size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Form* f = new (std::nothrow) Form;
    if (!f) return nullptr;
    uint32_t index;
    if (!free_slots.empty()) {
        index = free_slots.back();
        free_slots.pop_back();
    } else {
        index = uint32_t(table.size());
        table.push_back(nullptr);
    }
    f->node = node;
    f->epoch = series::code_epoch;
    if (mode == Mode::verify) f->snapshot = snapshot(node);
    table[index] = f;
    live++;
    made_since_collection++;
    series::set_form(node, index);
    return f;
}

void release(uint32_t index, uint32_t node) {
    if (index == 0 || index >= table.size() || !table[index] || table[index]->node != node) return;
    delete table[index];
    table[index] = nullptr;
    free_slots.push_back(index);
    live--;
}

uint32_t live_count() { return live; }

void note_collection() { made_since_collection = 0; }

void release_all() {
    for (Form*& f : table) {
        delete f;
        f = nullptr;
    }
    table.assign(1, nullptr);
    free_slots.clear();
    live = 0;
}

namespace {
size_t retired_nodes = 0;

void retire(Trees* t) {
    t->retired = true;
    t->retired_nodes = t->node_count;
    retired_nodes += t->retired_nodes;
}
}  // namespace

size_t retired_node_count() { return retired_nodes; }

void drop_retired(Trees* t) {
    retired_nodes -= t->retired_nodes;
    delete t;
}

namespace {
// The forms' own memory: their trees' chunks, apart from malloc's heap.
// Forms of blocks that stay alive are made whenever the table has room,
// which is not at the same moment from one repetition of the same work to
// the next (the table is full at times, and collections fall where they
// fall): in malloc's heap their memory could land on top of what a run
// had made for a while (a thousand snapshots of a camera), and the heap
// could not give that back once it was freed (the repetition test saw the
// resident set keep 11 MB). Here blocks of a few sizes, each a power of
// two, are cut from slabs of their own and kept for reuse, so the pool is
// as large as the most the forms held at once. In the sanitized build a
// block is poisoned while it waits in its list, so a use after it went is
// still caught, and each slab is a root of the leak check, which reads
// the trees' cells there as it reads the heap.
constexpr size_t slab_size = size_t(1) << 20;
constexpr int pool_classes = 21;  // 1 << 20 the largest
struct FreeBlock {
    FreeBlock* next;
};
FreeBlock* free_blocks[pool_classes];
uint8_t* slab_at = nullptr;
size_t slab_left = 0;

int pool_class(size_t bytes) {
    int c = 6;  // 64 bytes the least
    while ((size_t(1) << c) < bytes) c++;
    return c;
}
size_t pool_size(size_t bytes) { return size_t(1) << pool_class(bytes); }
void* pool_take(size_t bytes) {
    int c = pool_class(bytes);
    if (c >= pool_classes) return std::malloc(bytes);
    if (FreeBlock* b = free_blocks[c]) {
        ASAN_UNPOISON_MEMORY_REGION(b, size_t(1) << c);
        free_blocks[c] = b->next;
        return b;
    }
    size_t size = size_t(1) << c;
    if (slab_left < size) {
        // The rest of the slab goes to the smaller classes' lists.
        while (slab_left >= 64) {
            int k = pool_class(slab_left);
            if ((size_t(1) << k) > slab_left) k--;
            auto* b = reinterpret_cast<FreeBlock*>(slab_at);
            b->next = free_blocks[k];
            free_blocks[k] = b;
            ASAN_POISON_MEMORY_REGION(b, size_t(1) << k);
            slab_at += size_t(1) << k;
            slab_left -= size_t(1) << k;
        }
        void* slab = mmap(nullptr, slab_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (slab == MAP_FAILED) return nullptr;
#if defined(__SANITIZE_ADDRESS__)
        __lsan_register_root_region(slab, slab_size);
#endif
        slab_at = static_cast<uint8_t*>(slab);
        slab_left = slab_size;
    }
    void* p = slab_at;
    slab_at += size;
    slab_left -= size;
    return p;
}
void pool_give(void* p, size_t bytes) {
    int c = pool_class(bytes);
    if (c >= pool_classes) return std::free(p);
    auto* b = static_cast<FreeBlock*>(p);
    b->next = free_blocks[c];
    free_blocks[c] = b;
    ASAN_POISON_MEMORY_REGION(b, size_t(1) << c);
}
}  // namespace

Trees::~Trees() {
    for (Chunk* c = first_; c;) {
        Chunk* next = c->next;
        pool_give(c, sizeof(Chunk) + c->size);
        c = next;
    }
}

void Trees::clear() {
    node_count = 0;
    roots.clear();
    current_ = first_;
    used_ = 0;
}

// Most blocks' trees are a few nodes: the first chunk is small, and each
// one after it twice the one before, up to a bound. A chunk left over by
// trees that were larger before they were emptied is filled first.
void* Trees::room(size_t bytes, size_t align) {
    static_assert(sizeof(Chunk) % alignof(std::max_align_t) == 0);
    constexpr size_t first_size = 1024 - sizeof(Chunk), most = 64 * 1024 - sizeof(Chunk);
    while (current_) {
        size_t at = (used_ + align - 1) & ~(align - 1);
        if (at + bytes <= current_->size) {
            used_ = at + bytes;
            return reinterpret_cast<uint8_t*>(current_ + 1) + at;
        }
        if (!current_->next) break;
        current_ = current_->next;
        used_ = 0;
    }
    size_t size = current_ ? std::min(2 * (current_->size + sizeof(Chunk)), most + sizeof(Chunk)) - sizeof(Chunk)
                           : first_size;
    size = pool_size(sizeof(Chunk) + std::max(size, bytes)) - sizeof(Chunk);
    Chunk* c = static_cast<Chunk*>(pool_take(sizeof(Chunk) + size));
    if (!c) throw std::bad_alloc();
    c->next = nullptr;
    c->size = size;
    if (current_) current_->next = c;
    else first_ = c;
    current_ = c;
    used_ = bytes;
    return c + 1;
}

Form::~Form() {
    if (!trees) return;
    if (trees->pins == 0) delete trees;
    else retire(trees);
}

Trees* renew_trees(Form* form) {
    Trees* t = form->trees;
    if (t && t->pins > 0) {
        if (retired_nodes + t->node_count > max_retired_nodes) return nullptr;
        retire(t);
        t = nullptr;
    }
    if (!t) {
        t = new (std::nothrow) Trees;
        form->trees = t;
        if (!t) return nullptr;
    } else {
        t->clear();
    }
    t->epoch = series::code_epoch;
    t->stale = false;
    return t;
}

}  // namespace vum::forms
