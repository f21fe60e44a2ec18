#include "memory/code-forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
    t->retired_nodes = t->nodes.size();
    retired_nodes += t->retired_nodes;
}
}  // namespace

size_t retired_node_count() { return retired_nodes; }

void drop_retired(Trees* t) {
    retired_nodes -= t->retired_nodes;
    delete t;
}

Form::~Form() {
    if (!trees) return;
    if (trees->pins == 0) delete trees;
    else retire(trees);
}

Trees* renew_trees(Form* form) {
    Trees* t = form->trees;
    if (t && t->pins > 0) {
        if (retired_nodes + t->nodes.size() > max_retired_nodes) return nullptr;
        retire(t);
        t = nullptr;
    }
    if (!t) {
        t = new (std::nothrow) Trees;
        form->trees = t;
        if (!t) return nullptr;
    } else {
        t->nodes.clear();
        t->links.clear();
        t->ops.clear();
        t->cells.clear();
        t->bits.clear();
        t->ints.clear();
        t->roots.clear();
    }
    t->epoch = series::code_epoch;
    t->stale = false;
    return t;
}

}  // namespace vum::forms
