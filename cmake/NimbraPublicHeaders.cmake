# The public surface of the Nimbra package, read from the headers themselves.
#
# nimbra_header_closure(<var> <header>...)
#   Sets <var> to the given headers and every header of this tree they include, directly or
#   through each other, by quoted includes; paths are relative to the repository root, as the
#   includes write them. A quoted include that names no file of the tree is an error, so that
#   the installed set can never miss a header silently.
#
# nimbra_version_script(<file> <header>...)
#   Writes a linker version script that exports the symbols of what the headers declare at
#   namespace scope (classes with all their members, virtual tables and type information;
#   functions; variables) and hides everything else. It reads the headers' layout: namespaces
#   are not indented (the repository's clang-format style), so a declaration at the start of a
#   line inside a namespace is at namespace scope. Any reading error errs on the side of
#   exporting a little more, never less, since a declaration it missed would fail to link in a
#   user's program.

function(nimbra_header_closure var)
  set(found "")
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found)
      continue()
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "Public header not found in the tree: ${header}")
    endif()
    list(APPEND found ${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# Version-script patterns for the symbols of `name`, declared at namespace scope in `scope`: the
# name itself and its members, overloads or instances; its virtual table, VTT and type
# information ("vtable for ..."), with those of its nested classes and the guard variables of its
# static locals; its thunks; its construction virtual tables. Unquoted patterns may not hold
# spaces or parentheses, so `?` stands for a space and `[!a-zA-Z0-9_]` for whatever ends a name
# ("::", "(", "<").
function(nimbra_symbol_patterns var scope name)
  set(qualified "${scope}::${name}")
  set(after "${qualified}[!a-zA-Z0-9_]*")
  set(${var} "${qualified}" "${after}" "*?for?${qualified}" "*?for?${after}"
      "*thunk?to?${after}" "*-in-${qualified}" PARENT_SCOPE)
endfunction()

function(nimbra_version_script file)
  set(exported "")
  foreach(header ${ARGN})
    # The lines that open or close a namespace, and those at namespace scope that may declare
    # something: a class, a function or a variable.
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines
         REGEX "^(namespace|}|(class|struct) [A-Za-z_]|extern |\\[\\[|[A-Za-z_].*[(])")
    set(namespaces "")
    foreach(line ${lines})
      list(JOIN namespaces "::" scope)
      if(line MATCHES "^namespace ([A-Za-z_:]*) *{")
        set(opened "${CMAKE_MATCH_1}")
        if(opened STREQUAL "")
          set(opened "<anonymous>")
        endif()
        # An empty namespace closes on the line that opens it.
        if(NOT line MATCHES "{ *}")
          list(APPEND namespaces "${opened}")
        endif()
        continue()
      elseif(line MATCHES "^}")
        # Only a namespace's closing brace carries the comment that names it; the others at the
        # start of a line close a class or an inline function.
        if(line MATCHES "^} *// namespace" AND namespaces)
          list(POP_BACK namespaces)
        endif()
        continue()
      endif()
      if(scope STREQUAL "" OR scope MATCHES "<anonymous>")
        continue()
      endif()
      set(name "")
      # What follows a declaration's semicolon says nothing about it.
      string(REGEX REPLACE ";.*$" "" line "${line}")
      # Attributes say nothing about the name: `struct __attribute__((packed)) TName {`,
      # `[[noreturn]] void Raise();`.
      string(REGEX REPLACE
             "__attribute__ *[(][(][^)]*[)][)] *|alignas *[(][^)]*[)] *|\\[\\[[^]]*\\]\\] *" ""
             line "${line}")
      if(line MATCHES "^(class|struct) ([A-Za-z_][A-Za-z_0-9]*)( final)? *[:{]")
        # A definition; a forward declaration declares nothing the library has to export.
        set(name "${CMAKE_MATCH_2}")
      elseif(line MATCHES "^extern .*[^A-Za-z_0-9]([A-Za-z_][A-Za-z_0-9]*) *(\\[[^]]*\\])? *$")
        set(name "${CMAKE_MATCH_1}")
      elseif(NOT line MATCHES "^(template|using|typedef|enum|static_assert|friend)[^A-Za-z_0-9]")
        # The first name followed by an opening parenthesis that is not a keyword: the function
        # (or an operator) the line declares or defines.
        string(REGEX MATCHALL "(operator[^A-Za-z_0-9(][^(]*|[A-Za-z_][A-Za-z_0-9]*) *[(]" calls
               "${line}")
        foreach(call ${calls})
          string(REGEX REPLACE " *[(]$" "" call "${call}")
          if(NOT call MATCHES "^(requires|decltype|noexcept|sizeof|alignof|alignas|static_cast)$")
            set(name "${call}")
            break()
          endif()
        endforeach()
        # A declaration with an initializer (a variable) is left to the patterns above.
        if(line MATCHES "^[^(]*=")
          set(name "")
        endif()
      endif()
      if(NOT name STREQUAL "")
        # Operators are matched by their namespace and "operator", whatever their symbol.
        string(REGEX REPLACE "^operator.*" "operator?*" name "${name}")
        nimbra_symbol_patterns(patterns "${scope}" "${name}")
        list(APPEND exported ${patterns})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES exported)
  list(JOIN exported ";\n      " body)
  file(CONFIGURE OUTPUT ${file} @ONLY CONTENT
"/* Generated by cmake/NimbraPublicHeaders.cmake from the public headers: the symbols of what
   they declare are exported, everything else stays inside the library. */
{
  global:
    extern \"C++\" {
      ${body};
    };
  local:
    *;
};
")
endfunction()
