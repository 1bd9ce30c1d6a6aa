// The program's one window, stated as data: the window settings and every
// control with its place, content, flags and the handler it is bound to.
#pragma once

#include "ui/window.h"

namespace sgb {

// The address of the author's home page (a build option): the link's
// caption and target, the hidden viewer's page and the farewell text.
#ifndef HOME_PAGE_ADDRESS
#define HOME_PAGE_ADDRESS "https://example.org"
#endif

// Control names, as findControl looks them up.
inline constexpr const char* HOME_PAGE_BROWSER = "homePageBrowser";
inline constexpr const char* HOME_PAGE_LINK = "homePageLink";
inline constexpr const char* DELETE_BUTTON = "deleteButton";
inline constexpr const char* RESULT_LIST = "resultList";
inline constexpr const char* SEARCH_BUTTON = "searchButton";
inline constexpr const char* CLOSE_BUTTON = "closeButton";
inline constexpr const char* ADDRESS_EDIT = "addressEdit";
inline constexpr const char* REMARK_EDIT = "remarkEdit";
inline constexpr const char* FILE_NAME_EDIT = "fileNameEdit";
inline constexpr const char* ADD_BUTTON = "addButton";
inline constexpr const char* ENTRY_GROUP = "entryGroup";
inline constexpr const char* KEYWORD_EDIT = "keywordEdit";
inline constexpr const char* MORE_BUTTON = "moreButton";

// The outer sizes: as designed (the window is centred for it), the compact
// view after start-up and the expanded view.
inline constexpr int MAIN_WINDOW_WIDTH = 511;
inline constexpr int DESIGNED_HEIGHT = 429;
inline constexpr int COMPACT_HEIGHT = 211;
inline constexpr int EXPANDED_HEIGHT = 422;

// The definition of MainWindow, built once; controls in stacking order
// (first on top), handlers bound.
const WindowDefinition& mainWindowDefinition();

}  // namespace sgb
