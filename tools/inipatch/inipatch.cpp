/*
 * Turns the command line into a Request, checks it, and then either adds or deletes one driver
 * line in the chosen section. Adding walks the numbered keys to find a free one, writes the line
 * there and then names that key in the CPUDLL1 list; the second write depends on the first, which
 * is undone if it fails. Deleting searches the same keys by their value. Both report one message
 * on the stream and return 0 or 1 as the exit status.
 */
#include "tools/inipatch/inipatch.h"

#include "platform/console.h"
#include "tools/inipatch/ini_file.h"

#include <cstring>
#include <string>

namespace {

// Keys run from TDRV0 to TDRV59.
constexpr int MAX_DRIVERS = 60;
// CPUDLL1 lists its TDRV keys from this character on.
constexpr size_t CPUDLL_LIST_START = 12;
constexpr int CPUDLL_PIECES_COMPARED = 50;
constexpr double TOOL_VERSION = 0.2;

constexpr const char* HELP_FORMAT = "MDK TOOLS.ini Modify Tool (version %.2f) \n\noptions:\n"
                                    "-h --help        Display help and exit. \n"
                                    "-V --version     Output version information and exit.\n"
                                    "-f --file        Specify the ini file path.\n"
                                    "-v --key-value   Specify the key value.\n"
                                    "-o --operation   Specify operation type. can be add/del\n\n";

// Each long option returns the letter of its short form, so one switch handles both. The all-zero
// row ends the table for getopt_long.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"file", required_argument, nullptr, 'f'},
    {"key-value", required_argument, nullptr, 'v'},
    {"operation", required_argument, nullptr, 'o'},
    {"section", required_argument, nullptr, 's'},
    {nullptr, 0, nullptr, 0},
};

// The strings without a default stay empty when their option is not given, which is how
// run_inipatch notices that they are missing.
struct Request {
    std::string file;
    std::string line;
    std::string operation = "add";
    std::string section;
};

std::string key_name(int index) {
    return "TDRV" + std::to_string(index);
}

// True when the TDRV list inside CPUDLL1's value names `key`.
bool cpudll_lists(const std::string& value, const std::string& key) {
    // The fixed offset skips eleven characters and the opening bracket: "ABCDEFG.DLL(TDRV0,TDRV1)"
    // leaves "TDRV0,TDRV1" once the text from the closing bracket on is cut. A value of 12
    // characters or fewer gives an empty list.
    std::string list = value.size() > CPUDLL_LIST_START ? value.substr(CPUDLL_LIST_START) : "";
    list = list.substr(0, list.find(')'));
    size_t start = 0;
    for (int piece = 0; piece < CPUDLL_PIECES_COMPARED; ++piece) {
        size_t comma = list.find(',', start);
        // Whole pieces are compared, so TDRV1 does not match an entry TDRV10. The last piece has
        // no comma after it and runs to the end of the list.
        if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start,
                         key) == 0)
            return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// Puts the key at the end of the list, before the first closing bracket: "X(TDRV0)" with TDRV1
// becomes "X(TDRV0,TDRV1)". Without a bracket the key goes in front, so "X" becomes "TDRV1,X".
std::string cpudll_with(std::string value, const std::string& key) {
    size_t close = value.find(')');
    if (close == std::string::npos) return key + "," + value;
    // An empty list "()" takes the key alone; a leading comma would make an
    // empty entry.
    bool empty_list = close > 0 && value[close - 1] == '(';
    value.insert(close, empty_list ? key : "," + key);
    return value;
}

int add_line(const CIni& ini, const Request& req, std::ostream& out) {
    const char* section = req.section.c_str();
    std::string free_key;
    for (int i = 0; i < MAX_DRIVERS; ++i) {
        std::string key = key_name(i);
        // The first absent key ends the walk: with TDRV0 and TDRV1 in use and TDRV2 absent, the
        // line goes to TDRV2.
        if (!ini.exists(section, key.c_str())) {
            free_key = key;
            break;
        }
        // Finding the same line counts as success, so repeating an add leaves the file as it was.
        if (ini.read(section, key.c_str()) == req.line) {
            out << plat::format_text("item already exists: %s=%s", key.c_str(), req.line.c_str());
            return 0;
        }
    }
    // With every key in use the line is refused, naming the key it would need.
    if (free_key.empty() || !ini.write(section, free_key.c_str(), req.line.c_str())) {
        if (free_key.empty()) free_key = key_name(MAX_DRIVERS);
        out << plat::format_text("%s=%s add fail.", free_key.c_str(), req.line.c_str());
        return 1;
    }
    // The driver list names the new key too; when that cannot be saved the
    // line goes again, so the file is never left half registered.
    if (ini.exists(section, "CPUDLL1")) {
        std::string value = ini.read(section, "CPUDLL1");
        // The key may be listed already, since delete_line does not touch CPUDLL1 and a freed key
        // is used again. Then nothing is written here.
        if (!cpudll_lists(value, free_key) &&
            !ini.write(section, "CPUDLL1", cpudll_with(value, free_key).c_str())) {
            ini.remove(section, free_key.c_str());
            out << plat::format_text("%s=%s add fail.", free_key.c_str(), req.line.c_str());
            return 1;
        }
    }
    out << plat::format_text("%s=%s add successful.", free_key.c_str(), req.line.c_str());
    return 0;
}

int delete_line(const CIni& ini, const Request& req, std::ostream& out) {
    const char* section = req.section.c_str();
    for (int i = 0; i < MAX_DRIVERS; ++i) {
        std::string key = key_name(i);
        // A missing key is passed over instead of ending the search, because earlier deletions can
        // leave gaps before the wanted line. The stored value must equal the whole line.
        if (!ini.exists(section, key.c_str()) || ini.read(section, key.c_str()) != req.line)
            continue;
        if (!ini.remove(section, key.c_str())) {
            out << plat::format_text("%s=%s delete fail.", key.c_str(), req.line.c_str());
            return 1;
        }
        out << plat::format_text("%s=%s delete successful.", key.c_str(), req.line.c_str());
        return 0;
    }
    out << plat::format_text("item not find: %s", req.line.c_str());
    return 1;
}

} // namespace

int run_inipatch(int argc, char** argv, std::ostream& out) {
    Request req;
    // getopt keeps its position in global variables, so a second run in the same process needs
    // them reset before parsing.
    plat::reset_getopt();
    int opt;
    while ((opt = getopt_long(argc, argv, "hVf:v:o:s:", LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
        case 'h':
        case 'V':
            out << plat::format_text(HELP_FORMAT, TOOL_VERSION);
            return 0;
        case 'f':
            req.file = optarg;
            break;
        case 'v':
            req.line = optarg;
            break;
        case 'o':
            if (std::strcmp(optarg, "add") != 0 && std::strcmp(optarg, "del") != 0) {
                // Nothing was done: the status says so to an installer's script.
                out << plat::format_text("Invalid  operation option value:%s\n", optarg);
                return 1;
            }
            req.operation = optarg;
            break;
        case 's':
            req.section = optarg;
            break;
        default:
            break;
        }
    }

    // The checks wait until all options are parsed, so their order on the command line does not
    // matter.
    if (req.file.empty()) {
        out << "No INI file path is specified.\n";
        return 1;
    }
    if (req.line.empty()) {
        out << "Invalid key-value.\n";
        return 1;
    }
    // The comparison is case-sensitive, and there is no default section: leaving the option out
    // ends here too.
    if (req.section != "ARMADS" && req.section != "ARM") {
        out << "Invalid section.\n";
        return 1;
    }

    CIni ini;
    ini.set_path(req.file);
    // Parsing lets only "add" and "del" through, so anything but "add" means delete here.
    return req.operation == "add" ? add_line(ini, req, out) : delete_line(ini, req, out);
}
