/*
 * Builds one module-wide device description from two XML files. A name is looked up in the
 * "devices" tree of the configuration folder, that file is parsed, and its DebugSetting element
 * leads to a second file with the debug interfaces, resets and extra memory blocks. g_device is
 * only a view: g_storage owns the documents, arrays and strings its pointers lead to, so the two
 * are cleared together. A device load starts by clearing both, and a failure clears them again and
 * records an error, so no half-filled description remains.
 */
#include "probedrv/config/device_db.h"

#include "platform/fs.h"
#include "platform/text_compare.h"
#include "probedrv/config/global_config.h"
#include "probedrv/config/xml_values.h"
#include "probedrv/base/errors.h"
#include "probedrv/base/fixed_text.h"

#include <cstring>
#include <memory>
#include <set>

namespace probedrv {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Everything the module's one description points at. The description's
// texts point into the two documents, so they live exactly as long.
struct device_storage {
    // Held by pointer so that a parsed document can be handed over without moving; element and
    // text pointers taken before the hand-over stay valid.
    std::unique_ptr<XMLDocument> device_doc;
    std::unique_ptr<XMLDocument> debug_doc;
    debug_desc debug{};
    jtag_desc jtag{};
    swd_desc swd{};
    std::vector<tap_desc> taps;
    // Runs parallel to `taps`: entry k owns the IDs that taps[k].expected_ids points at.
    std::vector<std::vector<uint32_t>> tap_ids;
    std::vector<uint32_t> swd_ids;
    std::vector<memory_block> flash_blocks;
    std::vector<memory_block> ram_blocks;
    std::vector<memory_block> extra_blocks;
    std::vector<std::string> loaders;
    std::vector<const char*> loader_ptrs;
};

// The object keeps its address for the life of the module; loads replace only its contents.
device_desc g_device{};
device_storage g_storage;

constexpr const char* CONFIG_DIR_PLACEHOLDER = "$TOOLKIT_CONFIG_DIR$";
constexpr const char* FLASH_DIR_PLACEHOLDER = "$TOOLKIT_FLASH_DIR$";

// Only the exact text "true" counts; "TRUE", "1" and a missing attribute are all false.
bool flag(const XMLElement* element, const char* attribute) {
    const char* value = element->Attribute(attribute);
    return value && std::strcmp(value, "true") == 0;
}

// A number attribute or text; 0 when absent, too long or not a number.
uint32_t number_of(const char* text) {
    uint32_t value = 0;
    parse_number(text, &value);
    return value;
}

std::string devices_folder() {
    std::string folder = toolkit().TOOLKIT_CONFIG_DIR;
    folder += plat::PATH_SEP;
    folder += "devices";
    folder += plat::PATH_SEP;
    return folder;
}

// Depth first in listing order; folders whose names begin with "." are
// skipped. Each real directory is searched once, whatever links lead to it
// again: two links back to a parent would otherwise double the walk at every
// level. On a match `folder` and `file` name the hit.
bool search_folder(const std::string& dir, const std::string& wanted, std::string& folder,
                   std::string& file, int depth, std::set<std::string>& visited) {
    // The start folder has depth 0, so folders down to 32 levels below it are searched.
    if (depth > 32) return false;
    // A directory that cannot be identified is still searched; the depth
    // bound is then all that stops a loop through it.
    const std::string identity = plat::dir_identity(dir);
    // Coming back to a known directory counts as "not found here", and the caller goes on with its
    // next entry.
    if (!identity.empty() && !visited.insert(identity).second) return false;
    for (const plat::DirEntry& entry : plat::list_dir(dir, "*")) {
        if (entry.is_dir) {
            if (entry.name.empty() || entry.name[0] == '.') continue;
            // A subfolder is searched as soon as it is listed, so a match inside it wins over a
            // matching file listed later in this folder.
            if (search_folder(plat::join_path(dir, entry.name), wanted, folder, file, depth + 1,
                              visited))
                return true;
        } else if (plat::equal_ignoring_case(entry.name, wanted)) {
            folder = dir;
            // Takes the spelling on disk, not the wanted one: the comparison ignores case, but
            // opening the file may not.
            file = entry.name;
            return true;
        }
    }
    return false;
}

// Finds the device file; `folder` ends in a separator in every case.
bool locate(const char* name, std::string& folder, std::string& file) {
    const std::string base = devices_folder();
    // Set before the first return because find_device_file hands this folder out even when the
    // search fails.
    folder = base;
    file.clear();
    if (!name) return false;
    const std::string wanted = std::string(name) + ".xml";
    // The limit applies to the name with its ".xml" already added.
    if (wanted.size() > DEVICE_FILE_NAME_MAX) return false;
    std::string found;
    std::set<std::string> visited;
    if (!search_folder(base, wanted, found, file, 0, visited)) return false;
    folder = found;
    if (folder.empty() || folder.back() != plat::PATH_SEP) folder += plat::PATH_SEP;
    return true;
}

// Reads `first` and every following sibling element, whatever its name.
bool read_id_list(const XMLElement* first, std::vector<uint32_t>& ids) {
    for (const XMLElement* e = first; e; e = e->NextSiblingElement()) {
        // A list of exactly EXPECTED_ID_MAX entries passes; one more fails the load instead of
        // being cut. An element without a number still takes a place, as ID 0.
        if (ids.size() >= EXPECTED_ID_MAX) return false;
        ids.push_back(number_of(e->GetText()));
    }
    return true;
}

// A missing or unsupported SWD element is no error and leaves the default description; only an ID
// list that is too long fails.
bool read_swd(const XMLElement* debug) {
    swd_desc& swd = g_storage.swd;
    swd = swd_desc{};
    g_storage.swd_ids.clear();
    const XMLElement* element = debug->FirstChildElement("SWD");
    if (element && flag(element, "support")) {
        swd.support = 1;
        if (!read_id_list(element->FirstChildElement("ExpectedID"), g_storage.swd_ids))
            return false;
        // Taken after the list is complete, since a growing vector would move the IDs.
        swd.expected_ids = g_storage.swd_ids.empty() ? nullptr : g_storage.swd_ids.data();
        swd.expected_id_count = static_cast<uint8_t>(g_storage.swd_ids.size());
    }
    return true;
}

bool read_jtag(const XMLElement* debug) {
    jtag_desc& jtag = g_storage.jtag;
    jtag = jtag_desc{};
    g_storage.taps.clear();
    g_storage.tap_ids.clear();
    const XMLElement* element = debug->FirstChildElement("JTAG");
    if (!element || !flag(element, "support")) return true;
    jtag.support = 1;
    uint32_t i = 0;
    for (const XMLElement* t = element->FirstChildElement("TAP"); t;
         t = t->NextSiblingElement(), ++i) {
        tap_desc tap{};
        tap.index = i;
        tap.name = t->Attribute("name");
        tap.ir_length = number_of(t->Attribute("irLen"));
        tap.ir_idcode = number_of(t->Attribute("irIDCode"));
        // If several TAPs are selected, the last one in the file wins.
        if (flag(t, "select")) jtag.selected_tap = i;
        std::vector<uint32_t> ids;
        if (!read_id_list(t->FirstChildElement("ExpectedID"), ids)) return false;
        tap.expected_id_count = static_cast<uint8_t>(ids.size());
        g_storage.taps.push_back(tap);
        g_storage.tap_ids.push_back(std::move(ids));
    }
    // Pointers are set once the vectors stop growing.
    for (size_t k = 0; k < g_storage.taps.size(); ++k) {
        tap_desc& tap = g_storage.taps[k];
        tap.expected_ids = g_storage.tap_ids[k].empty() ? nullptr : g_storage.tap_ids[k].data();
        // Links the array as a list too: of three TAPs, 0 leads to 1, 1 to 2, and 2 to null.
        tap.next = k + 1 < g_storage.taps.size() ? &g_storage.taps[k + 1] : nullptr;
    }
    jtag.taps = g_storage.taps.empty() ? nullptr : g_storage.taps.data();
    jtag.tap_count = static_cast<uint32_t>(g_storage.taps.size());
    return true;
}

void read_reset(const XMLElement* debug, debug_desc& desc) {
    const XMLElement* reset = debug->FirstChildElement("Reset");
    if (!reset) return;
    struct kind {
        const char* element;
        // A pointer to member lets one loop set a different support field for each kind.
        uint32_t debug_desc::*supported;
        uint32_t reset_type;
    };
    // The order settles ties: if HwReset and SoftVectReset both carry "select", RESET_VECTOR
    // becomes the default, whatever their order in the file.
    static constexpr kind KINDS[] = {
        {"HwReset", &debug_desc::hw_reset_supported, RESET_HARDWARE},
        {"SoftSysReset", &debug_desc::sys_reset_supported, RESET_SYSTEM},
        {"SoftVectReset", &debug_desc::vect_reset_supported, RESET_VECTOR},
    };
    for (const kind& k : KINDS) {
        const XMLElement* e = reset->FirstChildElement(k.element);
        if (!e) continue;
        if (flag(e, "support")) desc.*k.supported = 1;
        // The mere presence of "select" marks the default, whatever its value.
        if (e->Attribute("select")) desc.default_reset_type = k.reset_type;
    }
}

// Gives null for an empty vector, so a list without blocks has one defined form.
const memory_block* data_or_null(const std::vector<memory_block>& blocks) {
    return blocks.empty() ? nullptr : blocks.data();
}

// Destroys the documents before recording the error, so a caller must not touch any XML element or
// text after it and should return at once. The false becomes the loaders' 0.
bool fail_load(int32_t code) {
    free_device_desc();
    record_error(code);
    return false;
}

} // namespace

int find_device_file(const char* name, char (&dir)[DEVICE_DIR_SIZE]) {
    std::string folder, file;
    const bool found = locate(name, folder, file);
    // When the folder does not fit, `dir` keeps its old content. When the device is not found but
    // the folder fits, `dir` receives the devices folder and the result is still 0.
    if (!copy_text(dir, folder.c_str())) return 0;
    return found ? 1 : 0;
}

std::string find_device_path(const char* name) {
    std::string folder, file;
    if (!locate(name, folder, file)) return std::string();
    return folder + file;
}

// Appends to `array` without clearing it and returns how many blocks this call added, so the
// result equals the array's size only if it was empty before. Sibling elements of any name are
// read as blocks.
uint32_t read_block_list(const XMLElement* first, std::vector<memory_block>& array) {
    uint32_t count = 0;
    for (const XMLElement* e = first; e; e = e->NextSiblingElement(), ++count) {
        memory_block block{};
        block.start = number_of(e->Attribute("addr"));
        block.size = number_of(e->Attribute("size"));
        if (flag(e, "read")) block.attributes |= MEM_READ;
        if (flag(e, "write")) block.attributes |= MEM_WRITE;
        if (flag(e, "execute")) block.attributes |= MEM_EXEC;
        // Points into the XML document, so a block must not outlive the document it was read from.
        block.name = e->Attribute("name");
        array.push_back(block);
    }
    return count;
}

int load_debug_desc(const char* path) {
    std::string text;
    if (!path || !plat::read_whole_file(path, text)) return 0;
    return load_debug_desc_text(text.data(), text.size());
}

int load_debug_desc_text(const char* text, size_t size) {
    if (!text) return 0;
    auto doc = std::make_unique<XMLDocument>();
    if (doc->Parse(text, size) != tinyxml2::XML_SUCCESS) return 0;
    const XMLElement* debugger = doc->FirstChildElement("Debugger");
    const XMLElement* debug = debugger ? debugger->FirstChildElement("Debug") : nullptr;
    // Without these the file describes no debug interface at all.
    if (!debug) return 0;

    debug_desc& desc = g_storage.debug;
    // Starts from defaults, so settings absent from this file do not carry over from an earlier
    // one.
    desc = debug_desc{};
    desc.arch_name =
        debug->FirstChildElement("Arch") ? debug->FirstChildElement("Arch")->GetText() : nullptr;
    if (!read_swd(debug) || !read_jtag(debug)) return 0;
    desc.swd = &g_storage.swd;
    desc.jtag = &g_storage.jtag;
    read_reset(debug, desc);
    const XMLElement* clock = debug->FirstChildElement("SystemResetClkFreq");
    // A missing or empty element keeps the default clock instead of turning it into 0.
    if (clock && clock->GetText()) desc.reset_clock_hz = number_of(clock->GetText());

    g_storage.extra_blocks.clear();
    const XMLElement* map = debugger->FirstChildElement("MemMap");
    const XMLElement* first = map ? map->FirstChildElement("Block") : nullptr;
    if (first) g_device.extra_block_count = read_block_list(first, g_storage.extra_blocks);
    g_device.extra_blocks = data_or_null(g_storage.extra_blocks);
    g_device.debug = &desc;
    // Done last, once nothing can fail any more; the names and the architecture text taken above
    // point into this document and need it kept.
    g_storage.debug_doc = std::move(doc);
    return 1;
}

int load_device_desc(const char* name) {
    free_device_desc();
    if (!name) return fail_load(ERR_BAD_DEVICE_NAME);
    const std::string path = find_device_path(name);
    std::string text;
    if (path.empty() || !plat::file_exists(path.c_str()) || !plat::read_whole_file(path, text))
        return fail_load(ERR_DEVICE_FILE_NOT_FOUND);
    // The parser works on its own copy of the text, so the local string may end with this
    // function.
    return load_device_text(text.data(), text.size());
}

int load_device_text(const char* text, size_t size) {
    // Repeated here for callers that bring the text themselves. It must come before the debug
    // settings are loaded, because those are written straight into g_device.
    free_device_desc();
    auto doc = std::make_unique<XMLDocument>();
    if (!text || doc->Parse(text, size) != tinyxml2::XML_SUCCESS)
        return fail_load(ERR_DEVICE_FILE_NOT_FOUND);
    const XMLElement* root = doc->FirstChildElement("Device");
    if (!root) return fail_load(ERR_DEVICE_FILE_BAD);
    // Stored before any text is taken from it, so a later failure frees it together with the rest;
    // `root` stays valid because only the ownership moves.
    g_storage.device_doc = std::move(doc);

    auto text_of = [root](const char* element) -> const char* {
        const XMLElement* e = root->FirstChildElement(element);
        return e ? e->GetText() : nullptr;
    };
    g_device.name = text_of("Name");
    g_device.vendor = text_of("Vendor");
    g_device.family = text_of("Family");

    const XMLElement* setting = root->FirstChildElement("DebugSetting");
    if (!setting) return fail_load(ERR_DEBUG_SETTING);
    const char* setting_text = setting->GetText();
    // With the configuration folder /opt/cfg, "$TOOLKIT_CONFIG_DIR$/debug/x.xml" becomes
    // "/opt/cfg/debug/x.xml".
    const std::string debug_path = replace_all(
        setting_text ? setting_text : "", CONFIG_DIR_PLACEHOLDER, toolkit().TOOLKIT_CONFIG_DIR);
    if (!load_debug_desc(debug_path.c_str())) return fail_load(ERR_DEBUG_SETTING);

    // Flash and Ram are optional: without the element, the count and pointer keep their cleared
    // values and the load still succeeds.
    if (const XMLElement* flash = root->FirstChildElement("Flash")) {
        g_device.flash_block_count =
            read_block_list(flash->FirstChildElement("Block"), g_storage.flash_blocks);
        g_device.flash_blocks = data_or_null(g_storage.flash_blocks);
    }
    if (const XMLElement* ram = root->FirstChildElement("Ram")) {
        g_device.ram_block_count =
            read_block_list(ram->FirstChildElement("Block"), g_storage.ram_blocks);
        g_device.ram_blocks = data_or_null(g_storage.ram_blocks);
    }

    const XMLElement* loaders = root->FirstChildElement("FlashLoader");
    const XMLElement* loader = loaders ? loaders->FirstChildElement("loader") : nullptr;
    // Only the first element has to be named "loader"; the siblings after it are taken whatever
    // their name. A path that is too long is left out without failing the load, so loader_count
    // covers only the paths kept.
    for (; loader; loader = loader->NextSiblingElement()) {
        const char* text = loader->GetText();
        std::string path_text =
            replace_all(text ? text : "", FLASH_DIR_PLACEHOLDER, toolkit().TOOLKIT_FLASH_DIR);
        // Refused rather than cut: a cut path would name another file.
        if (path_text.size() > LOADER_PATH_MAX) continue;
        g_storage.loaders.push_back(std::move(path_text));
    }
    // A second pass is needed because a growing vector moves its strings, and short strings hold
    // their characters inside the object; pointers taken during the first loop could end up
    // dangling.
    for (const std::string& s : g_storage.loaders)
        g_storage.loader_ptrs.push_back(s.c_str());
    g_device.loader_count = static_cast<uint32_t>(g_storage.loader_ptrs.size());
    g_device.loader_paths = g_storage.loader_ptrs.empty() ? nullptr : g_storage.loader_ptrs.data();
    return 1;
}

// Ends the life of everything the description pointed at. The address from loaded_device stays
// usable and shows an empty description, but names, blocks or paths copied out of it as pointers
// are dead.
void free_device_desc() {
    g_device = device_desc{};
    g_storage = device_storage{};
}

// Never null: before a load, or after a failed one, it leads to the empty description, so callers
// have to look at the fields and not at the pointer.
const device_desc* loaded_device() {
    return &g_device;
}

} // namespace probedrv
