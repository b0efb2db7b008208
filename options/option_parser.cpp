/*
 * Puts a command line together on CLI11 and turns its exceptions into the program's own. Declaring
 * an option binds a caller's variable by reference; parse() fills it later, so that variable must
 * live until then, and given() and chosen() tell something only afterwards. A top-level parser
 * owns its CLI::App, while a subcommand's parser borrows one that its parent's CLI::App owns.
 */
#include "option_parser.h"

#include <CLI/CLI.hpp>

#include "option_rules.h"

namespace comdireta {

namespace {

template <typename Number>
CLI::Validator numberIn(Number low, Number high, const std::string& what) {
    // CLI11 takes an empty string as accepted and any other as the error message. The lambda
    // copies its captures because it runs during parse(), long after this call has returned.
    return CLI::Validator(
        [=](std::string& text) { return numberProblem(text, low, high, what).value_or(""); }, "",
        "");
}

}  // namespace

DeclaredOption& DeclaredOption::typeName(const std::string& name) {
    option_->type_name(name);
    return *this;
}

DeclaredOption& DeclaredOption::expected(int count) {
    option_->expected(count);
    return *this;
}

DeclaredOption& DeclaredOption::required() {
    option_->required();
    return *this;
}

DeclaredOption& DeclaredOption::excludes(DeclaredOption& other) {
    option_->excludes(other.option_);
    return *this;
}

bool DeclaredOption::given() const {
    return option_->count() > 0;
}

// app_ is taken from owned_, so owned_ must come first in the class: members are initialized in
// declaration order.
OptionParser::OptionParser(const std::string& program)
    : owned_(std::make_unique<CLI::App>("", program)), app_(owned_.get()) {}

OptionParser::OptionParser(CLI::App* subcommand) : app_(subcommand) {}

OptionParser::~OptionParser() = default;

// Callers chain on the returned reference and may keep it for excludes(), so options_ must not
// move its elements as it grows.
DeclaredOption& OptionParser::declared(CLI::Option* option) {
    return options_.emplace_back(option);
}

DeclaredOption& OptionParser::value(const std::string& names, std::string& into) {
    return declared(app_->add_option(names, into));
}

DeclaredOption& OptionParser::value(const std::string& names, std::vector<std::string>& into) {
    return declared(app_->add_option(names, into));
}

DeclaredOption& OptionParser::number(const std::string& names, int& into, int low, int high,
                                     const std::string& what) {
    return declared(app_->add_option(names, into)->check(numberIn(low, high, what)));
}

DeclaredOption& OptionParser::number(const std::string& names, long& into, long low, long high,
                                     const std::string& what) {
    return declared(app_->add_option(names, into)->check(numberIn(low, high, what)));
}

DeclaredOption& OptionParser::flag(const std::string& names, bool& into) {
    return declared(app_->add_flag(names, into));
}

void OptionParser::helpFlag(const std::string& names) {
    app_->set_help_flag(names);
}

void OptionParser::versionFlag(const std::string& names, const std::string& text) {
    app_->set_version_flag(names, text);
}

void OptionParser::allowExtras() {
    app_->allow_extras();
}

OptionParser& OptionParser::subcommand(const std::string& name) {
    return *subcommands_.emplace_back(new OptionParser(app_->add_subcommand(name)));
}

void OptionParser::requireSubcommand() {
    // Exactly one: a command line that names no subcommand fails in parse().
    app_->require_subcommand(1);
}

bool OptionParser::chosen() const {
    return app_->parsed();
}

void OptionParser::parse(int argc, char** argv) {
    try {
        app_->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        throw HelpRequested{};
    } catch (const CLI::CallForAllHelp&) {
        throw HelpRequested{};
    } catch (const CLI::CallForVersion& e) {
        // Here what() is the text given to versionFlag().
        throw VersionRequested{e.what()};
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
}

}  // namespace comdireta
