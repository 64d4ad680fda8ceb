# Finds the terminal-capability library the runner takes its colour sequences from (tinfo, or
# ncurses where it is not split out) and makes it the imported target verdict::tinfo.
if(NOT TARGET verdict::tinfo)
    find_library(VerdictTinfo_LIBRARY NAMES tinfo ncurses)
    include(FindPackageHandleStandardArgs)
    find_package_handle_standard_args(VerdictTinfo REQUIRED_VARS VerdictTinfo_LIBRARY)
    if(VerdictTinfo_FOUND)
        add_library(verdict::tinfo UNKNOWN IMPORTED)
        set_target_properties(verdict::tinfo PROPERTIES IMPORTED_LOCATION "${VerdictTinfo_LIBRARY}")
    endif()
else()
    set(VerdictTinfo_FOUND TRUE)
endif()
