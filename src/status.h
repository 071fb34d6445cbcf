#pragma once

#include <string>
#include <utility>
#include <vector>

// The outcome of a step that can fail. Failures travel back as values to the
// one place that reports them; the reason is what the user reads after
// "mapsort: allowedmaps.txt: ".
struct [[nodiscard]] status {
    std::string failure;              // empty when the step succeeded
    std::vector<std::string> notices; // said even when the run succeeds, each once, in the order they arose

    bool ok() const { return failure.empty(); }
};

inline status success()
{
    return {};
}
