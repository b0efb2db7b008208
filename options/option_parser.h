// How the command-line programs declare and parse their options. CLI11 does
// the parsing behind this front: it is header-only, and every file that
// includes it compiles its whole parser again, so it is included in
// option_parser.cpp alone and each program's options file reads this
// header instead.
//
// A parse ends in one of three ways besides success, each an exception the
// program's options file catches once: HelpRequested (--help), Version
// Requested (--version, with the text to print) and UsageError (what is
// wrong, in CLI11's words or in the program's own; the program prints it as
// usageErrorLine of option_rules.h does). A program's own checks after the
// parse throw UsageError too, so that every refusal leaves by one way.
#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace comdireta {

struct HelpRequested {};

struct VersionRequested {
    std::string text;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One option as declared; its parser owns it.
class DeclaredOption {
public:
    explicit DeclaredOption(CLI::Option* option) : option_(option) {}

    // The name that stands for the value in CLI11's own messages ("N").
    DeclaredOption& typeName(const std::string& name);
    // How many values follow the option each time (default: one).
    DeclaredOption& expected(int count);
    DeclaredOption& required();
    // Given together with `other` is a usage error (both ways).
    DeclaredOption& excludes(DeclaredOption& other);
    // Whether the command line gave it.
    bool given() const;

private:
    CLI::Option* option_;
};

class OptionParser {
public:
    // `program`: the name in CLI11's messages.
    explicit OptionParser(const std::string& program);
    ~OptionParser();
    OptionParser(const OptionParser&) = delete;
    OptionParser& operator=(const OptionParser&) = delete;

    // Names as CLI11 takes them: "--log", "-o,--output", or a positional's
    // name without dashes ("TRACE"). A vector takes every value given.
    DeclaredOption& value(const std::string& names, std::string& into);
    DeclaredOption& value(const std::string& names, std::vector<std::string>& into);
    // A whole number from low to high, refused otherwise in the house's
    // words ("--port: x is not a port number (1 to 4)").
    DeclaredOption& number(const std::string& names, int& into, int low, int high,
                           const std::string& what);
    DeclaredOption& number(const std::string& names, long& into, long low, long high,
                           const std::string& what);
    DeclaredOption& flag(const std::string& names, bool& into);

    // --help and -h unless told otherwise; "" for none (a subcommand's).
    void helpFlag(const std::string& names);
    void versionFlag(const std::string& names, const std::string& text);
    // Arguments that are none of the options declared are left alone.
    void allowExtras();

    // A subcommand ("report"), owned by this parser, with options of its own.
    OptionParser& subcommand(const std::string& name);
    void requireSubcommand();
    // For a subcommand: whether the command line chose it.
    bool chosen() const;

    // Parses the whole command line into the variables given above; throws
    // HelpRequested, VersionRequested or UsageError.
    void parse(int argc, char** argv);

private:
    explicit OptionParser(CLI::App* subcommand);
    DeclaredOption& declared(CLI::Option* option);

    std::unique_ptr<CLI::App> owned_;
    CLI::App* app_;
    std::deque<DeclaredOption> options_;  // a deque: what is handed out stays where it is
    std::vector<std::unique_ptr<OptionParser>> subcommands_;
};

}  // namespace comdireta
