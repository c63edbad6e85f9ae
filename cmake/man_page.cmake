# Script mode: writes the manual page from the header and the guides in docs/, so the page
# and the guides are one text. Called by the build with
#   -DHEADER=... -DOUTPUT=... -DMD2MAN=... -DDOCS="a.md|b.md"
string(REPLACE "|" ";" DOCS "${DOCS}")
file(READ "${HEADER}" text)
foreach(doc IN LISTS DOCS)
  file(READ "${doc}" part)
  # A guide's title is a section of the page; sections are written in capitals.
  if(part MATCHES "^# ([^\n]*)")
    string(TOUPPER "${CMAKE_MATCH_1}" title)
    string(REGEX REPLACE "^# [^\n]*" "# ${title}" part "${part}")
  endif()
  string(APPEND text "\n${part}")
endforeach()
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/malware-detection-plugin.1.md" "${text}")
execute_process(COMMAND "${MD2MAN}" -in "${dir}/malware-detection-plugin.1.md" -out "${OUTPUT}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "go-md2man failed: ${rc}")
endif()
# A wrapped table cell must be followed by its neighbour on the same line ("T}" then a tab);
# go-md2man puts the neighbour on a line of its own, which tbl reads as a new row.
file(READ "${OUTPUT}" roff)
string(REPLACE "\nT}\n\t" "\nT}\t" roff "${roff}")
file(WRITE "${OUTPUT}" "${roff}")
