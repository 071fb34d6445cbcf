# Joins the files INPUTS (a list) into OUTPUT with CR LF line ends, for
# Windows: Notepad and the like show a file with bare LF ends as one line.
# Usage: cmake -DOUTPUT=file -DINPUTS=a;b -P crlf_text.cmake
set(text "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" part)
  if(text)
    string(APPEND text "\n\n")
  endif()
  string(APPEND text "${part}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
