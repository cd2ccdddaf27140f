#pragma once
// Comparing output target lists ("o:" + output id, "s:" + output id + "/" + slice id; empty = every
// output, "-" alone = none). Portable.
#include <string>
#include <vector>

// The output a target name addresses: the text after its two-character prefix up to the first "/".
std::string target_output(const std::string& name);

// Whether two target lists share an output.
bool targets_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b);
