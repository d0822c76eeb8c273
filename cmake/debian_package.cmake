# CPack runs this after staging the package's files and before it builds the .deb
# (CPACK_PRE_BUILD_SCRIPTS): what a Debian package has beside the programs under /opt.
#   /usr/bin/lorv-manifest                 a link to the program, so it is on the PATH
#   /usr/share/man/man1/lorv-manifest.1.gz its manual, made from its --help by help2man
#   /usr/bin/lorvonline                    a link to the launcher, for the PATH and the menu
#   /usr/share/man/man6/lorvonline.6.gz    its manual, cmake/debian/lorvonline.6
#   /usr/share/applications/lorvonline.desktop  the menu entry, resources/lorvonline.desktop
#   /usr/share/icons/hicolor/NxN/apps/lorvonline.png  the menu's icon, from resources/lorv.ico
#   /usr/share/doc/lorvonline/copyright    machine-readable (DEP-5), from LICENSE and the
#                                          notices of the code compiled into the programs
#   /usr/share/doc/lorvonline/changelog.gz cmake/debian/changelog, gzip -9n
#   /usr/share/lintian/overrides/lorvonline  the checker's findings this package keeps, with why
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(source "${CPACK_LORV_SOURCE_DIR}")
set(doc "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}")

file(MAKE_DIRECTORY "${root}/usr/bin" "${root}/usr/share/man/man1" "${root}/usr/share/man/man6" "${doc}"
     "${root}/usr/share/lintian/overrides" "${root}/usr/share/applications")
# Absolute: the links leave /usr for /opt (Debian policy 10.5). The launcher started through its
# link runs in the player's game folder (frame/game_folder.h), as its manual says.
file(CREATE_LINK "${CPACK_PACKAGING_INSTALL_PREFIX}/bin/lorv-manifest" "${root}/usr/bin/lorv-manifest" SYMBOLIC)
file(CREATE_LINK "${CPACK_PACKAGING_INSTALL_PREFIX}/bin/LorvOnline" "${root}/usr/bin/lorvonline" SYMBOLIC)
file(COPY_FILE "${CPACK_LORV_MANPAGE}" "${root}/usr/share/man/man1/lorv-manifest.1.gz")

function(gzip_into source_file target)
    execute_process(COMMAND gzip -9n -c "${source_file}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${source_file} failed")
    endif()
endfunction()
gzip_into("${source}/cmake/debian/changelog" "${doc}/changelog.gz")
gzip_into("${source}/cmake/debian/lorvonline.6" "${root}/usr/share/man/man6/lorvonline.6.gz")
file(COPY_FILE "${source}/cmake/debian/lintian-overrides" "${root}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(COPY_FILE "${source}/resources/lorvonline.desktop" "${root}/usr/share/applications/lorvonline.desktop")

# ---- the menu's icons ----
# The sizes lorv.ico holds are taken as drawn, the others scaled from its largest picture.
# ImageMagick (which the tests' screenshots need too) reads the icon; its PNGs carry no time,
# so the same icon gives the same bytes.
find_program(LORV_IDENTIFY identify REQUIRED)
find_program(LORV_CONVERT convert REQUIRED)
set(icon "${source}/resources/lorv.ico")
execute_process(COMMAND "${LORV_IDENTIFY}" -format "%p %w\n" "${icon}" OUTPUT_VARIABLE pictures
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "identify cannot read ${icon}")
endif()
# "index width" per picture; the largest one is the source of every size it lacks.
string(REGEX MATCHALL "[0-9]+ [0-9]+" pictures "${pictures}")
set(largest_width 0)
foreach(picture IN LISTS pictures)
    string(REPLACE " " ";" picture "${picture}")
    list(GET picture 0 index)
    list(GET picture 1 width)
    set(picture_of_${width} ${index})
    if(width GREATER largest_width)
        set(largest_width ${width})
        set(largest ${index})
    endif()
endforeach()
foreach(size 16 32 48 64 128 256)
    set(folder "${root}/usr/share/icons/hicolor/${size}x${size}/apps")
    file(MAKE_DIRECTORY "${folder}")
    if(DEFINED picture_of_${size})
        set(from "${icon}[${picture_of_${size}}]")
        set(scale "")
    else()
        set(from "${icon}[${largest}]")
        set(scale -resize ${size}x${size})
    endif()
    execute_process(COMMAND "${LORV_CONVERT}" "${from}" ${scale} -strip -define png:exclude-chunks=date,time
                            "PNG32:${folder}/lorvonline.png" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "convert could not make the ${size} px icon from ${icon}")
    endif()
endforeach()

# ---- copyright ----
# A licence text as a DEP-5 field continuation: every line indented by one blank, empty ones as " .".
function(dep5_text text out)
    string(STRIP "${text}" text)
    string(REPLACE "\n" ";" lines "${text}")
    set(result "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" stripped)
        if(stripped STREQUAL "")
            string(APPEND result " .\n")
        else()
            string(APPEND result " ${line}\n")
        endif()
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# One library's section of THIRD_PARTY_NOTICES.txt (the text between two rules of dashes
# that starts with `name`): its "Copyright:" holder and the licence text after its heading.
file(READ "${source}/THIRD_PARTY_NOTICES.txt" notices)
function(notice name holder_out text_out)
    string(FIND "${notices}" "\n${name}\nCopyright: " at)
    if(at EQUAL -1)
        message(FATAL_ERROR "THIRD_PARTY_NOTICES.txt has no section ${name}")
    endif()
    string(SUBSTRING "${notices}" ${at} -1 section)
    string(REGEX REPLACE "\n-----------+\n.*" "" section "${section}")
    string(REGEX MATCH "\nCopyright: ([^\n]*)" _ "${section}")
    set(${holder_out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    # The text: what follows the heading's "Licence:" line.
    string(REGEX REPLACE "^.*\nLicence: [^\n]*\n" "" body "${section}")
    set(${text_out} "${body}" PARENT_SCOPE)
endfunction()

file(READ "${source}/LICENSE" license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(our_holder "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" at)
string(SUBSTRING "${license}" ${at} -1 expat)
dep5_text("${expat}" expat_text)
notice("nlohmann-json" json_holder json_license)
notice("{fmt}" fmt_holder fmt_license)
dep5_text("${fmt_license}" fmt_text)

file(WRITE "${doc}/copyright" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: LorvOnline
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Comment: The programs link Debian's own shared libraries (Qt, libcurl, OpenSSL, {fmt}),
 whose copyright stands in their packages. Compiled into the programs are LorvOnline's own
 code and, from Debian's development packages, the header-only nlohmann-json and the
 templates of {fmt}'s headers.

Files: *
Copyright: ${our_holder}
License: Expat

Files: usr/include/nlohmann/*
Copyright: ${json_holder}
License: Expat
Comment: nlohmann-json, from Debian's nlohmann-json3-dev.

Files: usr/include/fmt/*
Copyright: ${fmt_holder}
License: Expat-with-fmt-exception
Comment: {fmt}'s headers, from Debian's libfmt-dev.

License: Expat
${expat_text}
License: Expat-with-fmt-exception
${fmt_text}")
