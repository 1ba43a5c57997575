# The layers of the code, and which may use which: the one place that says so. Every library and
# program of the project links the layers it uses from this table (Qt and the system's libraries
# aside, which each folder links itself), and the layer tests (tests/layers) are made from it.
#
#   kt_layer(<target> [SHOWS <layer>...] [USES <layer>...])
#
# SHOWS: the target's own headers include that layer's, so whoever uses the target sees that
# layer too (a PUBLIC link). USES: only the target's sources include it, and it stays hidden from
# whoever uses the target (a PRIVATE link). A target's code sees its own headers, those of the
# layers it shows or uses, and what those show in turn; an include of anything else finds no
# such file (cmake/PublicHeaders.cmake) and fails the build.
#
# The rows go from the bottom up: a row names only layers above it, so the uses go one way. A
# row whose target this build does not make (a Linux-only board library on Windows) is passed.

function(kt_layer target)
    cmake_parse_arguments(L "" "" "SHOWS;USES" ${ARGN})
    get_property(layers GLOBAL PROPERTY KT_LAYERS)
    if(target IN_LIST layers)
        message(FATAL_ERROR "kt_layer(${target}): a second row for ${target}")
    endif()
    foreach(layer IN LISTS L_SHOWS L_USES)
        if(NOT layer IN_LIST layers)
            message(FATAL_ERROR "kt_layer(${target}): ${layer} has no row above it")
        endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY KT_LAYERS ${target})
    set_property(GLOBAL PROPERTY KT_LAYER_SHOWS_${target} ${L_SHOWS})
    set_property(GLOBAL PROPERTY KT_LAYER_USES_${target} ${L_USES})
endfunction()

# The program's subsystems.
kt_layer(common)
kt_layer(board_protocol)
kt_layer(board SHOWS common USES board_protocol)
# The read cycle's transfers go through the board link; sensor's headers only name it.
kt_layer(sensor USES board common)
# The wall-clock field is read from a clock (common/Clock.h) that the logger's header names.
kt_layer(logger SHOWS sensor common)
# The session keeps its board link out of its header: whoever uses core sees no board/ unless
# its own row names it (the programs, which load the board library and hand it in).
kt_layer(core SHOWS sensor logger common USES board)
# The chart draws a history of readings that the core keeps, on the time of a clock
# (common/Clock.h) that its users may set.
kt_layer(components SHOWS core common)
kt_layer(ui_options USES board)
# What the logging button asks of the logger, tested without a window.
kt_layer(ui_log_button SHOWS logger)
kt_layer(ui SHOWS core sensor USES components ui_log_button common)
# The metrics are made from the reading that the session publishes.
kt_layer(kt5820log_metrics SHOWS sensor USES common)
kt_layer(kt5820log_options SHOWS kt5820log_metrics logger sensor USES board common)
kt_layer(kt5820log_summary SHOWS core logger)

# The board libraries' code: the contract and the register map of board/ and sensor/, no Qt.
kt_layer(board_kit)
kt_layer(sensor_registers)
kt_layer(intelhex)
kt_layer(board_settings)
kt_layer(simboard_model SHOWS board_kit USES sensor_registers intelhex)
kt_layer(board_i2c_core SHOWS board_kit USES sensor_registers)
kt_layer(board_usb_core SHOWS board_kit intelhex board_settings)

# The programs and the board libraries themselves, which only wire the layers.
kt_layer(kt5820eval USES ui ui_options core board common)
kt_layer(kt5820log USES kt5820log_options kt5820log_summary core board common)
kt_layer(kt5820boardhost USES board_protocol board_kit)
kt_layer(simboard USES simboard_model)
kt_layer(board_i2c USES board_i2c_core)
kt_layer(board_usb USES board_usb_core)
kt_layer(kt_icons)
kt_layer(kt5820eval-icons USES kt_icons)

# The layers whose headers <target>'s code sees, itself first, into <out>.
function(kt_layer_sees target out)
    set(seen ${target})
    get_property(shows GLOBAL PROPERTY KT_LAYER_SHOWS_${target})
    get_property(uses GLOBAL PROPERTY KT_LAYER_USES_${target})
    set(next ${shows} ${uses})
    while(next)
        list(POP_FRONT next layer)
        if(NOT layer IN_LIST seen)
            list(APPEND seen ${layer})
            get_property(shows GLOBAL PROPERTY KT_LAYER_SHOWS_${layer})
            list(APPEND next ${shows})
        endif()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Links every target of the table as its row says; called once, after every folder made its
# targets.
function(kt_link_layers)
    get_property(layers GLOBAL PROPERTY KT_LAYERS)
    foreach(target IN LISTS layers)
        if(NOT TARGET ${target})
            continue()
        endif()
        get_property(shows GLOBAL PROPERTY KT_LAYER_SHOWS_${target})
        get_property(uses GLOBAL PROPERTY KT_LAYER_USES_${target})
        foreach(layer IN LISTS shows uses)
            if(NOT TARGET ${layer})
                message(FATAL_ERROR "${target} uses ${layer}, which this build does not make")
            endif()
        endforeach()
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            if(uses)
                message(FATAL_ERROR "${target} is headers only: it shows its layers, it can't use them")
            endif()
            target_link_libraries(${target} INTERFACE ${shows})
        elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
            if(shows)
                message(FATAL_ERROR "${target} has no headers to show ${shows} in")
            endif()
            target_link_libraries(${target} PRIVATE ${uses})
        else()
            target_link_libraries(${target} PUBLIC ${shows} PRIVATE ${uses})
        endif()
    endforeach()
endfunction()
