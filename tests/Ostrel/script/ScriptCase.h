#pragma once

namespace OstrelTest {

// One row of a table of script snippets: what it runs and what it gives
// (its output, or "error: " and the error text).
struct ScriptCase {
    const char* name;
    const char* script;
    const char* expected;
};

}  // namespace OstrelTest
