# The application and its tests compiled for their warnings only
# (-fsyntax-only): a build without the application (the ThreadSanitizer one)
# still holds its code to this compiler's warnings, at a fraction of a build.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Network Test)
find_package(GTest REQUIRED)
file(GLOB_RECURSE app_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ZEL/*.cpp
  ${PROJECT_SOURCE_DIR}/tests/ZEL/*.cpp)
add_library(zel_app_check OBJECT ${app_sources})
set_target_properties(zel_app_check PROPERTIES AUTOMOC ON)
target_compile_options(zel_app_check PRIVATE -fsyntax-only)
target_include_directories(zel_app_check PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zel_app_check PRIVATE zel::bridge Qt6::Widgets Qt6::DBus Qt6::Network
  Qt6::Test GTest::gtest)
# The build's paths and settings, as the application's own targets define them.
target_compile_definitions(zel_app_check PRIVATE ZEL_VERSION="${PROJECT_VERSION}"
  ZEL_BUG_REPORT_ENDPOINT="" ZEL_BUG_REPORT_SITE_ORIGIN="" ZEL_BUG_REPORT_REPLY_ADDRESS=""
  ZEL_BUG_REPORT_SERVICE_NAME="" ZEL_APP_BINARY="" ZEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZEL_SCREENSAVER_PEER="" ZEL_LOCAL_ADDRESSES="" ZEL_ARTEFACTS_DIR=""
  ZEL_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
