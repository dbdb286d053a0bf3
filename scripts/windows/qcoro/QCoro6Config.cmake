# QCoro6::Core and QCoro6::Network for the Windows build: one static library holds the compiled
# parts of both; the headers are Debian's QCoro headers.
include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Core Network)

get_filename_component(_qcoro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_qcoro_include "${_qcoro_prefix}/include")

if(NOT TARGET QCoro6::Coro)
  add_library(QCoro6::Coro INTERFACE IMPORTED)
  set_target_properties(QCoro6::Coro PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES
      "${_qcoro_include};${_qcoro_include}/qcoro6;${_qcoro_include}/qcoro6/qcoro;${_qcoro_include}/qcoro6/QCoro"
    INTERFACE_COMPILE_DEFINITIONS "QCOROCORE_STATIC_DEFINE;QCORONETWORK_STATIC_DEFINE")
  add_library(QCoro6::Core STATIC IMPORTED)
  set_target_properties(QCoro6::Core PROPERTIES
    IMPORTED_LOCATION "${_qcoro_prefix}/lib/libQCoro6Core.a"
    INTERFACE_LINK_LIBRARIES "QCoro6::Coro;Qt6::Core;Qt6::Network")
  add_library(QCoro6::Network INTERFACE IMPORTED)
  set_target_properties(QCoro6::Network PROPERTIES
    INTERFACE_LINK_LIBRARIES "QCoro6::Core;Qt6::Network")
endif()
foreach(_qcoro_component ${QCoro6_FIND_COMPONENTS})
  set(QCoro6_${_qcoro_component}_FOUND TRUE)
endforeach()
set(QCoro6_FOUND TRUE)

macro(qcoro_enable_coroutines)
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} -fcoroutines")
endmacro()
