# Writes a C++ header holding a text form file as a registered form
# resource. Run as: cmake -DINPUT=f.dfm -DOUTPUT=f_form.h -DNAME=TFOO -P embed_form.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
# Lines of 16 bytes.
string(REPEAT "[0-9a-f][0-9a-f]" 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(MAKE_C_IDENTIFIER "${NAME}" id)
file(WRITE ${OUTPUT}.tmp
"// Made by the build from ${INPUT}; do not edit.
#pragma once

#include <string_view>

#include \"platform/framework/form_resource.h\"

namespace tessel::form_resources {

inline constexpr char k${id}Text[] = {
    ${bytes}'\\0'};
inline const TFormResourceRegistration k${id}Registration(
    \"${NAME}\", std::string_view(k${id}Text, ${size}));

}  // namespace tessel::form_resources
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
