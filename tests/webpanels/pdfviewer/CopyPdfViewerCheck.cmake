# Runs the copy of the PDF viewer (SCRIPT) on versions of pdf.js (PDFJS) whose web/viewer.js is
# edited as a later package could be, and checks that it copies the packaged one and stops, saying
# why, on each edit that would leave the viewer running with a document's script on or printing
# through its own print service.
#
#   cmake -DSCRIPT=<CopyPdfViewer.cmake> -DPDFJS=/usr/share/javascript/pdf -DIMAGES=<pictures>
#         -DWORK=<folder> -P CopyPdfViewerCheck.cmake
foreach(var SCRIPT PDFJS IMAGES WORK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CopyPdfViewerCheck.cmake needs -D${var}=...")
    endif()
endforeach()

# A folder of its own for this run: another run may use WORK at the same time.
string(RANDOM LENGTH 12 run)
set(work "${WORK}/copy-check-${run}")
file(READ "${PDFJS}/web/viewer.js" packaged)

# One case: viewer.js with `from` replaced by `to` (none: as packaged), everything else of the
# package reached through links; `expected` is a part of the message the copy stops with, or
# empty where it must succeed.
set(failures 0)
function(check name from to expected)
    set(source "${work}/${name}/pdf")
    file(MAKE_DIRECTORY "${source}/web")
    file(CREATE_LINK "${PDFJS}/build" "${source}/build" SYMBOLIC)
    file(GLOB entries LIST_DIRECTORIES true RELATIVE "${PDFJS}/web" "${PDFJS}/web/*")
    foreach(entry IN LISTS entries)
        if(NOT entry STREQUAL "viewer.js")
            file(CREATE_LINK "${PDFJS}/web/${entry}" "${source}/web/${entry}" SYMBOLIC)
        endif()
    endforeach()
    set(text "${packaged}")
    set(problem "")
    if(NOT from STREQUAL "")
        string(FIND "${text}" "${from}" at)
        if(at EQUAL -1)
            set(problem "pdf.js at ${PDFJS} does not hold the text this case edits: ${from}")
        endif()
        string(REPLACE "${from}" "${to}" text "${text}")
    endif()
    file(WRITE "${source}/web/viewer.js" "${text}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE=${source} -DDESTINATION=${work}/${name}/copy
                            -DIMAGES=${IMAGES} -DSERVER_ORIGIN=http://localhost:9080 -DSTAMP=${work}/${name}/stamp
                            -P "${SCRIPT}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
    string(FIND "${said}" "${expected}" found)
    if(NOT problem STREQUAL "")
        # the case could not be made
    elseif(expected STREQUAL "" AND NOT status EQUAL 0)
        set(problem "the copy stopped: ${said}")
    elseif(NOT expected STREQUAL "" AND status EQUAL 0)
        set(problem "the copy went through; it should stop saying \"${expected}\"")
    elseif(found EQUAL -1)
        set(problem "the copy stopped, but not saying \"${expected}\": ${said}")
    endif()
    if(NOT problem STREQUAL "")
        message(SEND_ERROR "${name}: ${problem}")
        math(EXPR failures "${failures} + 1")
        set(failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

set(readPreferences "    await this._readPreferences();\n")
check(as-packaged "" "" "")
check(preferences-applied-unasked
      "    if (_app_options.AppOptions.get(\"disablePreferences\")) {\n      return;\n    }\n" ""
      "applies its preferences")
check(a-further-preference-default "    \"enableScripting\": true,\n"
      "    \"enableScripting\": true,\n  \"enableScripting\": true,\n"
      "would run with enableScripting true")
check(scripting-set-on-after-the-defaults "${readPreferences}"
      "${readPreferences}    _app_options.AppOptions.set(\"enableScripting\", true);\n"
      "changes enableScripting after its defaults")
check(preferences-turned-on-after-the-defaults "${readPreferences}"
      "    _app_options.AppOptions.set(\"disablePreferences\", false);\n${readPreferences}"
      "changes disablePreferences after its defaults")
# Print must go straight to the page's own print: a viewer whose print service is written
# otherwise cannot be sent there, and the copy says so.
check(print-service-rewritten "window.print = function () {\n  if (activeService) {"
      "window.print = function () {\n  if (activeService !== null) {"
      "does not hold the expected text: window.print = function () {")

file(REMOVE_RECURSE "${work}")
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
