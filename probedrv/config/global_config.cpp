#include "probedrv/config/global_config.h"

#include "platform/fs.h"
#include "probedrv/base/driver_dir.h"
#include "probedrv/base/fixed_text.h"

#include <cstring>
#include <tinyxml2.h>

namespace probedrv {

namespace {

toolkit_dirs g_dirs{};

constexpr const char* NOT_SET = "notset";

} // namespace

const toolkit_dirs& toolkit() {
    return g_dirs;
}

std::string global_config_path() {
    // The doubled separator before the file name is the file's documented
    // location; the file system reads it as one.
    std::string path = driver_dir();
    path += plat::PATH_SEP;
    path += "Tarvex";
    path += plat::PATH_SEP;
#if defined(_WIN32)
    path += plat::PATH_SEP;
#endif
    path += "TarvexConfig.xml";
    return path;
}

int load_global_config() {
    // A file that cannot be read leaves no directory of an earlier load behind.
    reset_global_config();
    std::string text;
    if (!plat::read_whole_file(global_config_path(), text)) return 0;
    return load_global_config_text(text.data(), text.size());
}

int load_global_config_text(const char* text, size_t size) {
    reset_global_config();
    tinyxml2::XMLDocument doc;
    if (!text || doc.Parse(text, size) != tinyxml2::XML_SUCCESS) return 0;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("GlobalConfig");
    if (!root) return 0;

    struct entry {
        const char* element;
        char* dir;
    };
    const entry entries[] = {
        {"TOOLKIT_DIR", g_dirs.TOOLKIT_DIR},
        {"TOOLKIT_CONFIG_DIR", g_dirs.TOOLKIT_CONFIG_DIR},
        {"TOOLKIT_FLASH_DIR", g_dirs.TOOLKIT_FLASH_DIR},
    };
    for (const entry& e : entries) {
        const tinyxml2::XMLElement* element = root->FirstChildElement(e.element);
        if (!element) return 0;
        // An element without text yields an empty directory.
        const char* text = element->GetText();
        if (!text) text = "";
        if (!copy_text(e.dir, TOOLKIT_PATH_SIZE, text)) return 0;
        if (std::strcmp(text, NOT_SET) == 0) return 0;
    }
    return 1;
}

void reset_global_config() {
    g_dirs = toolkit_dirs{};
}

} // namespace probedrv
