# The runner's MPI side: ranks of a job sharing a plan's runs. Included from
# the runner's CMakeLists when VSM_MPI is on.
add_library(vsm_mpi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MpiSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MpiScheduler.cpp
)
target_include_directories(vsm_mpi PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vsm_mpi PUBLIC MPI::MPI_CXX Threads::Threads)

# The executable becomes one rank of a job when a launcher starts it.
add_library(vsm_mpi_launch STATIC ${CMAKE_CURRENT_LIST_DIR}/MpiLaunch.cpp)
target_link_libraries(vsm_mpi_launch PUBLIC vsm_mpi vsm_runner)
target_link_libraries(vicsek-szalay-run PRIVATE vsm_mpi_launch)
target_compile_definitions(vicsek-szalay-run PRIVATE VSM_MPI)

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/runner/mpi ${CMAKE_CURRENT_BINARY_DIR}/tests/mpi)
