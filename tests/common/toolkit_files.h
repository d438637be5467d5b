#pragma once
// Texts of the toolkit's files as the tests write them.
#include <string>

// The global configuration file that names the three toolkit directories.
inline std::string global_config_xml(const std::string& toolkit, const std::string& config,
                                     const std::string& flash) {
    return "<?xml version=\"1.0\"?>\n<GlobalConfig>\n  <TOOLKIT_DIR>" + toolkit +
           "</TOOLKIT_DIR>\n  <TOOLKIT_CONFIG_DIR>" + config +
           "</TOOLKIT_CONFIG_DIR>\n  <TOOLKIT_FLASH_DIR>" + flash +
           "</TOOLKIT_FLASH_DIR>\n</GlobalConfig>\n";
}
