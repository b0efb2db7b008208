// Environment variables set for one test and put back afterwards, and a
// scratch XDG_CONFIG_HOME holding the test's own ports.conf.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace comdireta::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                setenv(name.c_str(), old->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    // nullopt unsets it.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder under /tmp as XDG_CONFIG_HOME, and no COMDIRETA_COM<n>
// (n = 1 to 5) set, for as long as it lives.
class ScratchConfig {
public:
    ScratchConfig() {
        char pattern[] = "/tmp/comdireta-config-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        env.set("XDG_CONFIG_HOME", (root_ / "config").string());
        for (int n = 1; n <= 5; ++n) {
            env.set("COMDIRETA_COM" + std::to_string(n), std::nullopt);
        }
    }
    ~ScratchConfig() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path portsFile() const { return config() / "comdireta" / "ports.conf"; }
    void writePorts(const std::string& content) const {
        std::filesystem::create_directories(portsFile().parent_path());
        std::ofstream(portsFile()) << content;
    }

    ScopedEnv env;

private:
    std::filesystem::path root_;
};

}  // namespace comdireta::test
