// Environment variables set for a test's scope (SDL's drivers read them when they start).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets environment variables for its lifetime and puts the old values back.
class EnvironmentFor {
public:
    explicit EnvironmentFor(const std::vector<std::pair<std::string, std::string>> &values) {
        for (const auto &[name, value] : values) {
            const char *old = std::getenv(name.c_str());
            old_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~EnvironmentFor() {
        for (const auto &[name, value] : old_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};
