// The evaluator fixture with the language's own natives and actions, made
// from environment/natives.vum and actions.vum as start-up makes them (with
// a provisional make action), and the means to run source text in the
// global context and find the block a word holds.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "engine/action-front-ends.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "environment/boot-loader.h"
#include "evaluator-fixture.h"
#include "memory/cell-access.h"

class LanguageTest : public EvaluatorTest {
protected:
    void SetUp() override {
        using namespace vum;
        EvaluatorTest::SetUp();
        eval::init();
        eval::offer_services(services::current);
        actions::register_front_ends();
        natives::init_table();
        {
            stack::Mark mark;
            Cell* spec = load("[type spec] 1");
            Cell* action = stack::push_cell();
            actions::lookup<actions::slot_make>(type_action, nullptr)(nullptr, spec, type_action, action);
            Cell make = context::load_word("make");
            context::set_word_value(&make, action);
        }
        for (int32_t i = 0; i < boot::embedded_source_count; i++) {
            const boot::Source& s = boot::embedded_sources[i];
            std::string name = s.name;
            if (name != "environment/natives.vum" && name != "environment/actions.vum") continue;
            std::string report;
            ASSERT_TRUE(boot::run_source(s, &report)) << report;
        }
    }
    void TearDown() override {
        // The services the interpreter offered belong to this fixture only.
        partial_services::fill();
        EvaluatorTest::TearDown();
    }

    // Runs source text in the global context.
    static void run(const std::string& text) {
        std::string report;
        vum::boot::Source source{"language-test", text.c_str(), int32_t(text.size())};
        ASSERT_TRUE(vum::boot::run_source(source, &report)) << text << "\n" << report;
    }
    // The node of the block a global word holds.
    static uint32_t block_node(const char* word) {
        vum::Cell w = vum::context::load_word(word);
        return vum::cell::series_node(vum::context::get_word_value(&w));
    }
};
