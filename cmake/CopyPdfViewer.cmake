# Copies Debian's pdf.js (package libjs-pdf) into our resources as marrowpanel/assets/pdfviewer/,
# with every symbolic link (web/cmaps, web/images, web/locale, ...) copied as the files it names,
# and lets the viewer open files from our own server.
#
#   cmake -DSOURCE=/usr/share/javascript/pdf -DDESTINATION=<resources>/marrowpanel/assets/pdfviewer
#         -DIMAGES=<source>/resources/pdfviewer-images -DSERVER_ORIGIN=http://localhost:9080
#         -DSTAMP=<file> -P CopyPdfViewer.cmake
#
# The package leaves most of the viewer's pictures out (its web/images holds the note icons, the
# spinner, the page shadow and four of the buttons): ours from IMAGES are copied over it, so
# every button is drawn in one style. Every picture that the copied stylesheet names must then
# exist, or the build stops and says which are missing.
#
# The viewer's validateFileURL refuses a document of another origin than its own. Ours is loaded
# from the program's own scheme and reads documents from the program's server, so the copy
# allows exactly that one other origin: the one the program gives its own viewer page
# (window.quorvaneServerOrigin, set only in pages of the program's scheme), else SERVER_ORIGIN.
# Every other origin stays refused.
# Source maps are left out.
foreach(var SOURCE DESTINATION IMAGES SERVER_ORIGIN STAMP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CopyPdfViewer.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT EXISTS "${SOURCE}/web/viewer.html")
    message(FATAL_ERROR "pdf.js is missing at ${SOURCE}: install the Debian package libjs-pdf (scripts/deps)")
endif()

file(REMOVE_RECURSE "${DESTINATION}")
file(GLOB_RECURSE files LIST_DIRECTORIES false FOLLOW_SYMLINKS RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(relative IN LISTS files)
    if(relative MATCHES "\\.map$")
        continue()  # source maps: only for debugging the viewer itself
    endif()
    get_filename_component(dir "${DESTINATION}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    # Reads through every link: the copy holds plain files only.
    file(REAL_PATH "${SOURCE}/${relative}" real)
    if(NOT EXISTS "${real}")
        continue()  # a dangling link of the package (web/compatibility.js): nothing to copy
    endif()
    file(COPY_FILE "${real}" "${DESTINATION}/${relative}")
endforeach()

# Our pictures, in place of any of the same name.
file(GLOB images LIST_DIRECTORIES false RELATIVE "${IMAGES}" "${IMAGES}/*.svg" "${IMAGES}/*.png" "${IMAGES}/*.gif")
file(MAKE_DIRECTORY "${DESTINATION}/web/images")
foreach(name IN LISTS images)
    file(COPY_FILE "${IMAGES}/${name}" "${DESTINATION}/web/images/${name}")
endforeach()

# Every url(...) of the stylesheet that names a file must be there, relative to the stylesheet's
# folder. Pictures written into the stylesheet (data: addresses, which hold ";" and ")") go first.
file(READ "${DESTINATION}/web/viewer.css" css)
string(REGEX REPLACE "url\\([ \t]*\"data:[^\"]*\"[ \t]*\\)" "" css "${css}")
string(REGEX REPLACE "url\\([ \t]*'data:[^']*'[ \t]*\\)" "" css "${css}")
string(REGEX REPLACE "url\\([ \t]*data:[^)]*\\)" "" css "${css}")
string(REGEX MATCHALL "url\\([^)]*\\)" urls "${css}")
set(missing "")
foreach(url IN LISTS urls)
    string(REGEX REPLACE "^url\\([ \t]*[\"']?([^\"')]*)[\"']?[ \t]*\\)$" "\\1" path "${url}")
    string(REGEX REPLACE "[?#].*$" "" path "${path}")
    if(NOT EXISTS "${DESTINATION}/web/${path}" OR IS_DIRECTORY "${DESTINATION}/web/${path}")
        list(APPEND missing "${path}")
    endif()
endforeach()
if(NOT urls)
    message(FATAL_ERROR "pdf.js at ${SOURCE}: web/viewer.css names no pictures; is it the viewer's stylesheet?")
endif()
if(missing)
    list(REMOVE_DUPLICATES missing)
    list(LENGTH missing count)
    list(JOIN missing "\n    " names)
    message(FATAL_ERROR "The PDF viewer's stylesheet (web/viewer.css) names ${count} picture(s) that neither "
                        "pdf.js at ${SOURCE} nor ${IMAGES} holds; draw them in ${IMAGES}:\n    ${names}")
endif()

# Edits of web/viewer.js, each checked (the build stops when the text it changes is not there):
# no hosted-viewer origin skips the check (a page of our scheme has the opaque origin "null",
# which Debian's list lets through with any document), and the check lets our server's documents
# through. A document is only data: the viewer never turns text of a document into code (font
# glyphs and PostScript functions are then interpreted, never compiled with new Function), and it
# runs no script a document holds.
#
# The viewer takes a setting from its option's default and then from its preferences (their own
# defaults, or what a page of the same origin stored), which it applies over the options. So
# scripting is off in both defaults, and the viewer reads no preferences at all: what it runs with
# is the option's default written here.
#
# A link of a document to a web page opens as a new window ("_blank"): the browser panel hands a
# new window the teacher's click asked for to the desktop's browser, and opens none for a script;
# the viewer stays on the document. A link to a place in the document still moves the viewer there.
set(viewer "${DESTINATION}/web/viewer.js")
file(READ "${viewer}" text)
function(patch_once from to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "pdf.js at ${SOURCE}: web/viewer.js does not hold the expected text: ${from}")
    endif()
    string(REPLACE "${from}" "${to}" patched "${text}")
    set(text "${patched}" PARENT_SCOPE)
endfunction()
patch_once("const HOSTED_VIEWER_ORIGINS = [\"null\", \"http://mozilla.github.io\", \"https://mozilla.github.io\"];"
           "const HOSTED_VIEWER_ORIGINS = [];")
patch_once("      if (fileOrigin !== viewerOrigin) {"
           "      if (fileOrigin !== viewerOrigin && fileOrigin !== (window.quorvaneServerOrigin || \"${SERVER_ORIGIN}\")) {")
patch_once("  isEvalSupported: {\n    value: true,"
           "  isEvalSupported: {\n    value: false,")
patch_once("  enableScripting: {\n    value: true,"
           "  enableScripting: {\n    value: false,")
patch_once("    \"enableScripting\": true,"
           "    \"enableScripting\": false,")
patch_once("  defaultOptions.disablePreferences = {\n    value: false,"
           "  defaultOptions.disablePreferences = {\n    value: true,")
patch_once("  externalLinkTarget: {\n    value: 0,"
           "  externalLinkTarget: {\n    value: 2,")
patch_once("    \"externalLinkTarget\": 0,"
           "    \"externalLinkTarget\": 2,")
# A document never opens the print dialog by itself (an open action that prints, or a script
# that would, read while scripting is off): only the teacher's Print does.
patch_once("    if (triggerAutoPrint) {\n      this.triggerPrinting();"
           "    if (false) {\n      this.triggerPrinting();")
# Print (the button and Ctrl+P) goes straight to the page's own print, which the program takes
# up and answers by printing the document's own pages. The viewer's print service is never
# started: it would first draw every page into the page for a print of the page itself, and it
# refuses, with no more than a line on the console ("Expected print service to be initialized."),
# while any page of a longer document has not been read in yet.
patch_once("window.print = function () {\n  if (activeService) {"
           "window.print = function () {\n  print.call(window);\n  return;\n  if (activeService) {")
file(WRITE "${viewer}" "${text}")

# What the viewer ends up with, read back from every script of the copy. Each default of a
# setting, wherever one is written (an option's `name: {\n value: ...` or
# `defaultOptions.name = {\n value: ...`, a preference's `"name": ...`), holds the value it must;
# an option without a default, a text that sets scripting on anywhere, or a script that sets one
# of these settings after its defaults stops the build. The preferences stay unread only while
# the viewer asks disablePreferences before it applies them, and it applies them in that one place.
file(GLOB_RECURSE scripts LIST_DIRECTORIES false "${DESTINATION}/*.js" "${DESTINATION}/*.mjs" "${DESTINATION}/*.html")
set(copied "")
foreach(script IN LISTS scripts)
    file(READ "${script}" content)
    string(APPEND copied "${content}\n")
endforeach()
function(require_defaults name value)
    string(REGEX MATCHALL "[ .]${name}(: | = )[{][ \t\r\n]*value:[ \t]*[^,\r\n]*" options "${copied}")
    string(REGEX MATCHALL "\"${name}\":[ \t]*[^,\r\n}]*" preferences "${copied}")
    if(NOT options)
        message(FATAL_ERROR "The PDF viewer copied from ${SOURCE} defines no default for its option ${name}: "
                            "it cannot be told to run with ${name} ${value}")
    endif()
    foreach(found IN LISTS options preferences)
        string(REGEX REPLACE "^.*(value:|\":)[ \t]*" "" read "${found}")
        if(NOT read STREQUAL "${value}")
            message(FATAL_ERROR "The PDF viewer copied from ${SOURCE} would run with ${name} ${read}, "
                                "not ${value}: ${found}")
        endif()
    endforeach()
endfunction()
require_defaults(enableScripting false)
require_defaults(disablePreferences true)
require_defaults(externalLinkTarget 2)
require_defaults(isEvalSupported false)
if(NOT copied MATCHES "window\\.print = function \\(\\) {\n  print\\.call\\(window\\);\n  return;\n")
    message(FATAL_ERROR "The PDF viewer copied from ${SOURCE} prints through its own print service")
endif()
if(copied MATCHES "if \\(triggerAutoPrint\\)")
    message(FATAL_ERROR "The PDF viewer copied from ${SOURCE} prints when a document asks it to")
endif()
if(copied MATCHES "enableScripting\"?[ \t]*(:|=)[ \t]*true")
    message(FATAL_ERROR "The PDF viewer copied from ${SOURCE} sets scripting on: ${CMAKE_MATCH_0}")
endif()
# The defaults are what it runs with only while no script changes them later.
foreach(name enableScripting disablePreferences isEvalSupported)
    if(copied MATCHES "\\.set\\([ \t]*[\"']${name}[\"'][^)]*\\)")
        message(FATAL_ERROR "The PDF viewer copied from ${SOURCE} changes ${name} after its defaults: ${CMAKE_MATCH_0}")
    endif()
endforeach()
string(REGEX MATCHALL "AppOptions\\.setAll\\(" applied "${copied}")
list(LENGTH applied applications)
string(FIND "${copied}" "if (_app_options.AppOptions.get(\"disablePreferences\")) {\n      return;\n    }" asked)
if(NOT applications EQUAL 1 OR asked EQUAL -1)
    message(FATAL_ERROR "The PDF viewer copied from ${SOURCE} applies its preferences (${applications} place(s)) "
                        "other than after asking disablePreferences: it could run with settings of its preferences")
endif()
file(TOUCH "${STAMP}")
