#include "tools/cfgstamp/cfgstamp.h"

#include "platform/console.h"
#include "platform/fs.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr const char* USAGE = "cfgstamp\n"
                              "usage:\n"
                              "    -g:file  target xml file EG: -g c:\\global.xml\n"
                              "    -k:path  tools kit dir   EG: -k c:\\mypath\n"
                              "    -c:path  config dir      EG: -c c:\\mypath\n"
                              "    -f:path  flash dir       EG: -f c:\\mypath\n";

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // nothing was written
constexpr int EXIT_USAGE = 2;  // a bad command line; nothing was read or written

const option LONG_OPTIONS[] = {
    {"global", required_argument, nullptr, 'g'}, {"kit", required_argument, nullptr, 'k'},
    {"config", required_argument, nullptr, 'c'}, {"flash", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
};

// One directory element of the configuration and the option that sets it.
struct Setting {
    const char* element;
    char option;
    std::optional<std::string> value; // unset: the element stays as it is
};

struct Request {
    std::string global;
    Setting settings[3] = {
        {"TOOLKIT_DIR", 'k', {}}, {"TOOLKIT_CONFIG_DIR", 'c', {}}, {"TOOLKIT_FLASH_DIR", 'f', {}}};
    bool help = false;
    std::string usage_error; // the first fault of the command line
};

// The option getopt just refused, as the user wrote it: a long one by its word
// (the element it came in), a short one by its letter (optopt), which may sit
// inside a group of letters.
std::string option_given(const char* element) {
    const std::string word = element;
    if (word.rfind("--", 0) == 0) {
        const std::string name = word.substr(2, word.find('=') - 2);
        if (optopt == 0) return "--" + name;
        for (const option* o = LONG_OPTIONS; o->name; ++o)
            if (o->val == optopt && std::string(o->name).rfind(name, 0) == 0) return "--" + name;
    }
    return std::string("-") + static_cast<char>(optopt);
}

Request read_options(int argc, char** argv) {
    Request req;
    plat::reset_getopt();
    int opt;
    // The leading ":" keeps getopt quiet: the faults are told here, once.
    while ((opt = getopt_long(argc, argv, ":g:k:c:f:h", LONG_OPTIONS, nullptr)) != -1) {
        if (opt == 'g')
            req.global = optarg;
        else if (opt == 'h')
            req.help = true;
        else if (opt == 'k')
            req.settings[0].value = optarg;
        else if (opt == 'c')
            req.settings[1].value = optarg;
        else if (opt == 'f')
            req.settings[2].value = optarg;
        else if (req.usage_error.empty()) {
            const std::string given = option_given(argv[optind - 1]);
            req.usage_error =
                opt == ':' ? "option " + given + " needs a value" : "unknown option " + given;
        }
    }
    if (optind < argc && req.usage_error.empty())
        req.usage_error = std::string("unexpected argument \"") + argv[optind] + "\"";
    return req;
}

int fail(std::ostream& out, int status, const std::string& reason) {
    out << "cfgstamp: " << reason << "\n";
    return status;
}

// Replaces the element's text by `value`. Only a text node is replaced, so a
// comment or child element in front of the text stays; an element without
// text (as an empty value is saved) gets one.
void stamp(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* element, const std::string& value) {
    tinyxml2::XMLText* text = doc.NewText(value.c_str());
    for (tinyxml2::XMLNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        if (child->ToText()) {
            element->InsertAfterChild(child, text);
            element->DeleteChild(child);
            return;
        }
    }
    element->InsertFirstChild(text);
}

} // namespace

int run_cfgstamp(int argc, char** argv, std::ostream& out) {
    Request req = read_options(argc, argv);
    if (req.help) out << USAGE;
    if (!req.usage_error.empty()) {
        if (!req.help) out << USAGE;
        return fail(out, EXIT_USAGE, req.usage_error);
    }
    bool any_setting = false;
    for (const Setting& s : req.settings)
        any_setting = any_setting || s.value.has_value();
    // Help alone is a complete request.
    if (req.help && req.global.empty() && !any_setting) return EXIT_OK;
    if (req.global.empty()) {
        if (!req.help) out << USAGE;
        return fail(out, EXIT_USAGE, "no configuration file given (-g FILE)");
    }
    if (!any_setting)
        return fail(out, EXIT_USAGE, "nothing to write: give a folder with -k, -c or -f");

    // The driver takes these folders as they are written: one that is not
    // there now would only fail later, in the IDE.
    for (const Setting& s : req.settings) {
        if (!s.value) continue;
        if (s.value->empty())
            return fail(out, EXIT_FAILED,
                        std::string("the folder given with -") + s.option + " is empty");
        if (!plat::dir_exists(s.value->c_str()))
            return fail(out, EXIT_FAILED,
                        "no folder " + *s.value + " (given with -" + s.option + " for " +
                            s.element + "); " + req.global + " is unchanged");
    }

    if (plat::dir_exists(req.global.c_str()))
        return fail(out, EXIT_FAILED, req.global + " is a folder, not the configuration file");
    std::string text;
    if (!plat::read_whole_file(req.global, text))
        return fail(out, EXIT_FAILED, "cannot read " + req.global + ": " + std::strerror(errno));
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return fail(out, EXIT_FAILED,
                    req.global + " is not well-formed XML: " + doc.ErrorName() + " at line " +
                        std::to_string(doc.ErrorLineNum()) + "; it is unchanged");
    tinyxml2::XMLElement* root = doc.FirstChildElement("GlobalConfig");
    if (!root)
        return fail(out, EXIT_FAILED,
                    req.global + " is not the driver's configuration: no GlobalConfig element");
    // Every element asked for must be there before anything changes.
    tinyxml2::XMLElement* elements[3] = {};
    for (int i = 0; i < 3; ++i) {
        const Setting& s = req.settings[i];
        if (!s.value) continue;
        elements[i] = root->FirstChildElement(s.element);
        if (!elements[i])
            return fail(out, EXIT_FAILED,
                        req.global + " has no " + s.element + " element; it is unchanged");
    }
    for (int i = 0; i < 3; ++i)
        if (elements[i]) stamp(doc, elements[i], *req.settings[i].value);

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    std::string why;
    if (!plat::replace_file(req.global, printer.CStr(), &why))
        return fail(out, EXIT_FAILED,
                    "cannot save " + req.global + ": " + why + "; it is unchanged");
    return EXIT_OK;
}
