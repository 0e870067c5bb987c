#pragma once
// Scenario files: JSON Lines, one record per line, each an object with one
// member naming the record: "option", "fact", "translate", "relay_id",
// "peer". A file is applied only when every line reads; else nothing of it.

#include <string>
#include <string_view>

namespace standin {

// "" when applied, else the error with its 1-based line number.
std::string load_scenario(std::string_view text);
// The same for a file; the error names the file.
std::string load_scenario_file(const std::string& path);

// Seeds the simulation from $CORE_STANDIN_SEED and applies the scenario file
// named by $CORE_STANDIN_SCENARIO (a bad file: one error line on stderr, and
// the built-in default stays). Runs when the library loads and after reset.
void apply_env_scenario();

}  // namespace standin
