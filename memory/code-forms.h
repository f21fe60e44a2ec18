// The switch for compiled forms and the checks a form runs against its
// block. VUM_FORMS, read once at start-up, chooses how blocks run:
//   off     the walk alone;
//   on      forms for blocks run more than once (the default);
//   forced  forms from a block's first run, so tests reach them at once;
//   verify  as forced, and each epoch check that passes also compares the
//           block's cells with a snapshot taken when the form was made, so a
//           write that missed the barrier (memory/series.h) fails loudly.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "memory/cell.h"

namespace vum::forms {

enum class Mode : uint8_t { off, on, forced, verify };

extern Mode mode;

// The mode a setting's text names; false for anything else.
bool parse_mode(const char* text, Mode* out);
// Reads VUM_FORMS. An unknown setting is reported on standard error and
// leaves the default.
void init();

// A block's cells and length as they were, compared bit for bit. The copies
// are never read as values (the collector does not see them), only compared.
struct Snapshot {
    uint32_t node = 0;
    std::vector<Cell> cells;
};
Snapshot snapshot(uint32_t node);
// True when the block holds what the snapshot saw; else false with the first
// difference described in *why.
bool matches(const Snapshot& s, std::string* why);
// For verify mode: a difference is a missed barrier, reported on standard
// error with where it was found, and the process aborts.
void check_unchanged(const Snapshot& s, const char* where);

// ---- Forms ----

// One expression of a form. A computed step is a value (a constant or a
// word's value), then up to max_operators integer operators each with its
// right operand, and optionally a set-word that takes the result; a
// generic step runs the walk over the expression. Cells here are copies of
// the block's own (words carry their binding), valid while the code epoch
// they were made under holds: only their bits are used, never as roots.
constexpr int32_t max_operators = 4;
struct Operand {
    Cell cell;
    bool is_word;
};
struct Step {
    bool computed;
    int32_t start;  // the expression's position in the block
    int32_t next;   // the position after it (computed steps)
    bool has_target;
    Cell target;    // the set-word
    Operand first;
    int32_t operators;
    Cell op_word[max_operators];
    Cell op_value[max_operators];  // the op! the word held: an inline cache
    int32_t fast[max_operators];
    Operand right[max_operators];
    bool has_follower;
    Cell follower;  // a word after the expression, which must not turn into an operator
};
// ---- Expression trees ----
//
// The expressions of any block run more than once, as trees that mirror
// the walk's own recursion: a node does what the walk does at its position
// and hands that position to the walk when a guard fails, so the stack is
// the walk's at every handover. Nodes are made under one code epoch and
// hold copies of the block's cells (bits only, never roots).
struct Operator;
struct Trees;
struct Form;
struct Node {
    enum Kind : uint8_t {
        generic,  // the walk over the expression
        value,    // a value that stands for itself
        word,     // a word holding a plain value
        call,     // a word holding a function: the value it held is the cache
        paren,
        assign,   // a set-word and its value's node
        field,    // word/word on an object: the field's value
        method,   // word/word on an object whose field held the function cached
        // A word holding a native of one to three arguments, all evaluated,
        // none taking unset: a call node whose run leaves out what serves
        // other callees (see run_native_call). One kind for each count, so
        // that the dispatch on the kind reaches the run made for it.
        native_call,
        native_call_2,
        native_call_3,
        // A path of a native's word and the names of some of its
        // refinements, each once (`append/part`): the call the path makes,
        // its refinements' arguments after the mandatory ones.
        refined_call,
    };
    static constexpr bool is_native_call(Kind k) { return k >= native_call && k <= native_call_3; }
    enum Conditional : uint8_t { no_conditional, is_if, is_unless, is_either };

    // What every kind has: where the expression lies, its cell and what
    // may follow it.
    Kind kind = generic;
    // generic: a function whose argument list no call has built yet; once
    // the walk has called it, the trees are made again with a call node.
    bool unbuilt = false;
    // The cell after the expression is no word, so no operator can follow
    // while the epoch holds.
    bool plain_after = false;
    // Else a word follows the expression (`after`, its cell as it stands,
    // binding and all, while the epoch holds): whether it starts an
    // operator is its value's to say, read when the walk would read it.
    bool word_after = false;
    // A word that is not `self`, with no operator and nothing after it that
    // could start one, so its value is the expression's; false for every
    // other node, so that a branch is tested without its kind.
    bool lone_word = false;
    int32_t start = 0;  // the expression's position in the block
    int32_t next = 0;   // after the value (before any operator)
    int32_t end = -1;   // after the operators; -1 when only a run can tell
    int32_t ops_count = 0;
    int32_t count = 0;  // call, method, native_call: the argument nodes made (the leading arguments)
    Cell cell{};        // the value, word, set-word, path or paren
    Cell after{};       // word_after: the word after the expression
    const Node* const* arguments = nullptr;  // calls: its argument nodes; assign: its value's
    const Operator* ops = nullptr;           // the operators after the value

    // A literal block of one expression that a node enters: a conditional's
    // branch, a paren. Its expression is made in these trees with that
    // block's own positions, and `tail` is the block's length then: the
    // block's cells joined the barrier, so both hold while the epoch does.
    // Null where the block holds no expression or more than one.
    struct Inner {
        const Node* node;
        int32_t tail;
    };
    struct Word {
        bool self_word;  // `self` of an object's code, which reads the context's owner
    };
    // field, method: the object's context and the field's slot in it when
    // the node was made. While the epoch holds no node was freed, so the
    // same context is the same object's, its words where they were.
    struct Path {
        Cell name;         // the field's word, which names a method's call
        // The path's first word as its cell stands: the path's cells joined
        // the barrier, so while the epoch holds it is that cell.
        Cell object_word;
        uint32_t context;
        int32_t slot;
    };
    struct Call {
        Path path;  // method: the path whose field held the function
        Cell cached{};  // the function the word or field held
        bool is_native = false;
        bool is_routine = false;  // a routine!: its frame a native's, its code called as call_routine calls it
        // A marshalled routine: what call_routine reads off its spec, read
        // when the node was made (eval::plan_routine), or null. The spec and
        // its type blocks joined the barrier, so the plan holds while the
        // epoch does.
        const int32_t* routine_plan = nullptr;
        const Cell* routine_words = nullptr;
        // The native is a conditional that runs one of its block arguments
        // in its own frame, done in place.
        Conditional conditional = no_conditional;
        // What the function's argument list says, read when the node was
        // made (the list of a function value never changes once built): the
        // mandatory arguments' types, the cells that pad the frame after
        // them, a native's refinement count and code.
        int32_t mandatory = 0;
        int32_t refinement_count = 0;
        int32_t padding_count = 0;
        const Cell* types = nullptr;
        // The same types as bits: four words an argument, bit t of them set
        // where the argument takes type t.
        const uint64_t* type_bits = nullptr;
        const Cell* padding = nullptr;
        void (*native)(const int32_t* refinements) = nullptr;
        // Bit j says the argument node j is a constant whose type the
        // argument takes, so its check is done once, here.
        uint32_t typed_constants = 0;
        // native_call: bit j says argument j takes every type, so that no
        // check can fail; how each argument's node pushes it (Shape).
        uint32_t any_type = 0;
        // word_then_word: a word alone, the next argument's word right
        // after it, whose value, read once, is its look-ahead and that
        // argument's value both.
        // call_shape: the last argument, a native_call node run in place.
        enum Shape : uint8_t { constant_shape, word_shape, word_then_word, call_shape, other_shape };
        Shape shapes[3] = {other_shape, other_shape, other_shape};
        // native_call: the native is append's front end, whose quick insert
        // the run offers the arguments first.
        bool appends = false;
        // native_call: the native is form's or mold's front end, whose
        // result is a text it made (actions::last_made_text).
        bool makes_text = false;
        // native_call: append whose last argument is such a call with no
        // operator after it, so that the text, once copied onto a text, may
        // be given back at once.
        bool gives_back = false;
        // native_call: the stack's room, in bytes, that the run asks for
        // before it pushes anything: the function, the arguments and the
        // padding, and a cell to spare past them.
        int64_t room_bytes = 0;
        // A conditional: its arguments from `constants_from` on are all
        // such constants, one cell each, in a row (after them no operator
        // can follow), pushed at once; mandatory when there are none.
        // constants_last: the last one's start.
        int32_t constants_from = 0;
        int32_t constants_last = 0;
        // A conditional's literal branches (inner[j - 1] for its argument j).
        Inner inner[2] = {{nullptr, 0}, {nullptr, 0}};
        // An interpreted function: its body's form and trees as its last
        // run through this node found them, with the epoch then, the block
        // and its length. Not a pin: they are used only while that epoch
        // holds and the form still has them, and pinned by each run.
        mutable Trees* body_trees = nullptr;
        mutable Form* body_form = nullptr;
        mutable uint64_t body_epoch = 0;
        mutable uint32_t body_node = 0;
        mutable int32_t body_tail = 0;
        // The headers of the frames the call pushes (the call's own, and an
        // interpreted function's body frame when untraced), as push_frame
        // makes them from the name's symbol; its function's header never
        // changes, so neither does whether it is compiled.
        uint64_t frame_header = 0;
        uint64_t body_header = 0;
        Cell frame_name{};  // the word that names those frames, as a plain word
        // refined_call: the refinements' positions the native is given
        // (refinement_count of them, -1 for each the path leaves off), then
        // for each argument of the path's refinements, in the order the
        // path takes them, its slot in the frame and its entry in the
        // argument list; their types follow the mandatory ones in types
        // and type_bits. path.name is the native's word, path.object_word
        // the path's first cell.
        const int32_t* refined = nullptr;
        int32_t refined_arguments = 0;
    };
    // Each kind's own: the payload its kind names, and only that one.
    union {
        Word word_part;
        Inner paren_part;   // the paren's one expression
        Path field_part;
        Call call_part{};   // call, method, native_call
    };
};
struct Operator {
    Cell word;    // the word as it stands in the block
    Cell cached;  // the op! it held
    int32_t fast;
    int32_t start;
    const Node* right;  // the right operand's node
};
struct Root {
    int32_t start;
    const Node* node;
};
// A block's trees under one epoch. What nodes point to stays in place while
// recursive runs of the same block add roots. A run pins the trees; trees
// that a newer epoch replaced while pinned go when the last run leaves them.
struct Trees {
    uint64_t epoch = 0;
    int32_t pins = 0;
    bool retired = false;
    // Retired: its nodes, counted in the retired budget until it goes.
    size_t retired_nodes = 0;
    // A cache missed (a call's function, a method, an operator): the next
    // run makes the trees again for what the words hold now.
    bool stale = false;
    size_t node_count = 0;  // the nodes made, which the retired budget counts
    std::vector<Root> roots;  // in block order, as runs reach them

    Trees() = default;
    Trees(const Trees&) = delete;
    Trees& operator=(const Trees&) = delete;
    ~Trees();
    // The nodes and what they point to (argument links, operators, call
    // nodes' types, padding and positions) are copied into chunks the
    // trees own, from the forms' own pool (code-forms.cpp), where they stay
    // until the trees go or are emptied.
    // Emptied for a new epoch (every collection that frees nodes moves it),
    // the trees keep their chunks and fill them again: the trees of blocks
    // that stay alive are not freed and made again, a malloc a node and a
    // vector each, wherever malloc finds room at each collection.
    const Node* add(const Node& x) {
        node_count++;
        return copy(&x, 1);
    }
    template <typename T>
    const T* copy(const T* items, size_t count) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (count == 0) return nullptr;
        void* at = room(count * sizeof(T), alignof(T));
        std::memcpy(at, items, count * sizeof(T));
        return static_cast<const T*>(at);
    }
    template <typename T>
    const T* copy(const std::vector<T>& items) {
        return copy(items.data(), items.size());
    }
    // Emptied for trees made again: the chunks stay for them.
    void clear();

private:
    struct Chunk {
        Chunk* next;
        size_t size;  // the bytes after the header
    };
    Chunk* first_ = nullptr;  // chunks in the order they fill
    Chunk* current_ = nullptr;
    size_t used_ = 0;         // in current_
    void* room(size_t bytes, size_t align);
};

struct Form {
    uint32_t node = 0;
    uint64_t epoch = 0;  // the code epoch the steps were made under
    std::vector<Step> steps;  // made as the runs reach them, in block order
    Snapshot snapshot;        // verify mode only
    Trees* trees = nullptr;  // owned, unless a run still holds them
    // Trees made again because a cache missed, under the current epoch;
    // past max_remakes a site that keeps changing is left to the walk until
    // the epoch moves.
    uint32_t remakes = 0;
    Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    ~Form();
};
// The form's trees made again for the current epoch: emptied in place when
// no run holds them, else replaced; null, leaving them, when replacing them
// would pass the retired budget (the run then walks).
Trees* renew_trees(Form* form);
// Trees replaced while runs still hold them stay until the last run leaves.
// A block changed at every level of a deep recursion would keep one set of
// trees per level, each as large as the block: past this many nodes in
// such trees, the block's runs walk until outer runs let theirs go.
constexpr size_t max_retired_nodes = size_t(1) << 15;
size_t retired_node_count();
void drop_retired(Trees* t);
inline void pin(Trees* t) { t->pins++; }
inline void unpin(Trees* t) {
    if (--t->pins == 0 && t->retired) drop_retired(t);
}

constexpr uint32_t max_remakes = 16;

// The most forms alive at once; past it, blocks run in the walk.
constexpr uint32_t max_forms = 4096;
// A new form for the block (marked in its buffer), or null when the table
// is full. Full, the table asks for a collection once enough forms were
// made since the last one that dead blocks likely hold many of its slots:
// else the blocks that stay would get theirs only as collections happen to
// fall, a few more at each repetition of the same work (the repetition
// test saw the bytes malloc holds grow towards that bound for eight runs).
Form* make(uint32_t node);
// The collector is done: the forms made since count from here.
void note_collection();
// Drops the form of a block being freed (the index its buffer holds; a
// form of another node is left alone).
void release(uint32_t index, uint32_t node);
uint32_t live_count();
// Drops every form: for when every series goes at once (the memory
// manager's release of everything).
void release_all();

// The forms' only owner; index 0 is never a form. Never destroyed: a form
// lives until its block is swept, and blocks are alive until the process
// ends, so the table must outlast every static destructor (the sanitizer's
// leak check at exit comes after them and must still reach the forms).
extern std::vector<Form*>& table;
inline Form* at(uint32_t index) { return table[index]; }

}  // namespace vum::forms
