# Writes a C++ source holding the bytes of FILES (a list of paths), for
# a program that must serve them without files beside it:
#
#   cmake -DOUTPUT=out.cpp -DFILES="a.html;b.js" -DHEADER=dir/x.h
#         -DNAMESPACE=smd::web -DTABLE=kFiles -P embed_files.cmake
#
# The table is an array of {name, bytes, size} in the order of FILES,
# named by each file's name without its folder, and TABLE##Count its
# length; HEADER declares both. The bytes are written as hexadecimal
# numbers: no character of a file needs quoting, and no compiler limit on
# the length of a string literal applies.
foreach(required OUTPUT FILES HEADER NAMESPACE TABLE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_files.cmake: ${required} is not set")
  endif()
endforeach()

set(text "// Made by cmake/embed_files.cmake at build time: edit the files it names.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n\n")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(APPEND text "// ${name}\nconst unsigned char kBytes${index}[] = {\n")
  # 16 bytes a line (CMake's expressions know no counted repetition).
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 32 line)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line "${line}")
    string(APPEND text "    ${line}\n")
    math(EXPR offset "${offset} + 32")
  endwhile()
  string(APPEND text "    0x00};\n\n")
  # The trailing zero is not counted: it only keeps an empty file legal.
  string(APPEND entries "    {\"${name}\", kBytes${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "}  // namespace\n\n")
string(APPEND text "const EmbeddedFile ${TABLE}[] = {\n${entries}};\n")
string(APPEND text "const std::size_t ${TABLE}Count = ${index};\n\n}  // namespace ${NAMESPACE}\n")

# Written only when it changed, so that an unchanged page rebuilds nothing.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
