#pragma once
// Template and control identifiers of the setup dialog. Plain macros: the
// resource compiler reads this file too.

#define IDD_SETUP_MAIN 5006
#define IDD_PAGE_DEBUG 5001
#define IDD_PAGE_FLASH_DOWNLOAD 5004
#define IDD_ADD_ALGORITHM 5005

// Main dialog.
#define IDC_MAIN_TABS 5016

// Debug page.
#define IDC_DEBUG_ADAPTER 5004
#define IDC_DEBUG_PORT 5005
#define IDC_DEBUG_CLOCK 5002
#define IDC_DEBUG_DEVICE_GROUP 5015
#define IDC_DEBUG_IDCODE 5012
#define IDC_DEBUG_DEVICE_NAME 5014
#define IDC_DEBUG_RESET 5003
#define IDC_DEBUG_CACHE_CODE 5013
#define IDC_DEBUG_MESSAGE 5018

// Flash Download page.
#define IDC_FLASH_ERASE_FULL 5003
#define IDC_FLASH_ERASE_AFFECTED 5004
#define IDC_FLASH_NO_ERASE 5005
#define IDC_FLASH_RUN_AFTER 5017
#define IDC_FLASH_ALGORITHMS 5008
#define IDC_FLASH_ADD 5010
#define IDC_FLASH_REMOVE 5011

// Add Programming Algorithm dialog.
#define IDC_ADD_ALGORITHM_FILES 5009
