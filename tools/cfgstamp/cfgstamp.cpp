#include "tools/cfgstamp/cfgstamp.h"

#include "platform/console.h"
#include "platform/fs.h"

#include <tinyxml2.h>

#include <string>

namespace {

constexpr const char* USAGE = "cfgstamp\n"
                              "usage:\n"
                              "    -g:file  target xml file EG: -g c:\\global.xml\n"
                              "    -k:path  tools kit dir   EG: -k c:\\mypath\n"
                              "    -c:path  config dir      EG: -c c:\\mypath\n"
                              "    -f:path  flash dir       EG: -f c:\\mypath\n";

const option LONG_OPTIONS[] = {
    {"global", required_argument, nullptr, 'g'}, {"kit", required_argument, nullptr, 'k'},
    {"config", required_argument, nullptr, 'c'}, {"flash", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
};

// Replaces the element's text by `value`. Only a text node is replaced, so a
// comment or child element in front of the text stays; an element without
// text (as an empty value is saved) gets one.
void stamp(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* config, const char* name,
           const std::string& value) {
    tinyxml2::XMLElement* element = config->FirstChildElement(name);
    if (!element) return;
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
    std::string global, kit, config, flash;
    plat::reset_getopt();
    int opt;
    while ((opt = getopt_long(argc, argv, "g:k:c:f:h", LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
        case 'g':
            global = optarg;
            break;
        case 'k':
            kit = optarg;
            break;
        case 'c':
            config = optarg;
            break;
        case 'f':
            flash = optarg;
            break;
        case 'h':
            out << USAGE;
            break;
        default:
            break;
        }
    }

    if (global.empty()) return 0;
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(global.c_str()) != tinyxml2::XML_SUCCESS) return 0;
    tinyxml2::XMLElement* root = doc.FirstChildElement("GlobalConfig");
    if (!root) return 0;
    stamp(doc, root, "TOOLKIT_DIR", kit);
    stamp(doc, root, "TOOLKIT_CONFIG_DIR", config);
    stamp(doc, root, "TOOLKIT_FLASH_DIR", flash);
    // The configuration stays whole when the save fails; the tool says
    // nothing, but its status tells.
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return plat::replace_file(global, printer.CStr()) ? 0 : 1;
}
