# What `cmake --install` and `cpack -G DEB` lay out:
#   bin/marc-import
#   lib/marc-import/       the host libraries and the plugin (found through RPATH)
#   lib/python3/dist-packages/marc_import/   the Python package, when built, under /usr;
#   lib/python3.X/dist-packages/marc_import/ under any other prefix (/usr/local: on Debian's sys.path)
#   share/doc/marc-import/ the README, the copyright file and the sample decks
#   lib/<multiarch>/paraview-5.11/plugins/MarcDeckReader/  the ParaView reader plugin, where it is built
#                          (component paraview: the package marc-import-paraview)
foreach(library PluginManager SharedTools ProjectManager marcconvertor)
    # Beside each other: each finds the others in its own folder.
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()

set(MARC_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/marc-import)
install(FILES README.md cmake/copyright DESTINATION ${MARC_INSTALL_DOCDIR})
# The decks of both dialects, each with its dump.
file(GLOB MARC_SAMPLE_DECKS ${PROJECT_SOURCE_DIR}/examples/*.marc ${PROJECT_SOURCE_DIR}/examples/*.dat
    ${PROJECT_SOURCE_DIR}/examples/*.dump)
install(FILES ${MARC_SAMPLE_DECKS} DESTINATION ${MARC_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME marc-import)
set(CPACK_PACKAGE_VENDOR "marc-import developers")
set(CPACK_PACKAGE_CONTACT "marc-import developers <marc-import@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Imports Marc input decks (nodes and tetrahedra) through a data-import plugin")
set(CPACK_PACKAGE_DESCRIPTION "The Marc data-import plugin, the host libraries it runs against, the command-line \
host marc-import (dump, VTK legacy and VTU exports) and the Python module marc_import (NumPy arrays, meshio).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries' own dependencies (Qt, zlib, libstdc++) as dpkg-shlibdeps finds them;
# the Python package's as named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET marc_import_core)
    # The module is built for one Python version.
    math(EXPR next_minor "${Python_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), \
python3 (<< ${Python_VERSION_MAJOR}.${next_minor}), python3-numpy")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-meshio")
endif()
# Where the ParaView reader plugin is built, a second package of the same build
# holds it (the component paraview): the first one needs no ParaView. Its
# ParaView libraries are declared by hand, since the build may use a ParaView
# unpacked beside the system's packages, which dpkg-shlibdeps cannot see.
if(TARGET MarcDeckReader)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL Unspecified paraview)
    set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME marc-import)
    set(CPACK_DEBIAN_PARAVIEW_PACKAGE_NAME marc-import-paraview)
    set(CPACK_COMPONENT_PARAVIEW_DESCRIPTION "The ParaView reader of Marc decks: File > Open takes a deck's whole \
mesh (.marc and .dat decks), as marc-import --mesh writes it.")
    set(CPACK_DEBIAN_PARAVIEW_PACKAGE_SHLIBDEPS OFF)
    # A plugin loads into the ParaView minor version it was built against only.
    set(CPACK_DEBIAN_PARAVIEW_PACKAGE_DEPENDS "marc-import (= ${PROJECT_VERSION}), \
paraview (>= ${MARC_PARAVIEW_VERSION}), paraview (<< ${MARC_PARAVIEW_NEXT_VERSION}~)")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)

