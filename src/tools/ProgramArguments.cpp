/*
 * Runs the CLI11 parse and turns the exceptions it throws into an exit status, and supplies the
 * check for port options.
 */
#include "tools/ProgramArguments.h"

#include <charconv>

namespace parlavox {

std::optional<int> ParseProgramArguments(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err)
{
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        // These handlers must stay ahead of the next one: CLI11 derives the help and version
        // exceptions from ParseError, which would otherwise report them as bad arguments.
        return 0;
    } catch (const CLI::ParseError& error) {
        err << app.get_name() << ": " << error.what() << "\nRun " << app.get_name()
            << " --help for the options.\n";
        return kExitArgumentError;
    }
}

CLI::Validator PortNumber(int lowest)
{
    const std::string range = "a port number from " + std::to_string(lowest) + " to 65535";
    return CLI::Validator(
        [lowest, range](std::string& text) {
            int value = -1;
            const char* end = text.data() + text.size();
            const auto [stop, failure] = std::from_chars(text.data(), end, value);
            // The whole text must be used up, so 80x fails although 80 was read; 99999999999 fails
            // by overflow. An empty string returned means accepted.
            if (failure != std::errc() || stop != end || value < lowest || value > 65535)
                return "must be " + range + ", not " + text;
            return std::string();
        },
        "PORT");
}

} // namespace parlavox
