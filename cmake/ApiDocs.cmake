# The API description's tools, all npm packages pinned in
# tools/api-docs/package-lock.json and installed with `npm ci` into the build
# folder (nothing lands in the source tree):
#   api-reference  target (part of the build): renders docs/openapi.yaml into
#                  one self-contained page, api-docs/api-reference.html (the
#                  renderer links its viewer script; inline-viewer.mjs puts the
#                  installed copy of it into the page)
#   QUORVEL_REDOCLY the command line that runs the pinned Redocly CLI, for the
#                  lint test (tests/contract)
# The Windows build makes the add-in DLL alone; the documentation is built here.
if(WIN32)
  set(api_docs_default OFF)
else()
  set(api_docs_default ON)
endif()
option(QUORVEL_API_DOCS
       "Render the API reference page and lint the API description (needs Node.js and npm)"
       ${api_docs_default})

# Fails the configuration, naming both versions, when the Node.js found is
# older than the tools' package.json asks for ("engines": {"node": ">=X.Y"}):
# otherwise the first sign would be an error deep inside a tool.
function(quorvel_require_node_version)
  file(READ ${CMAKE_SOURCE_DIR}/tools/api-docs/package.json manifest)
  string(JSON wanted GET "${manifest}" engines node)
  string(REGEX REPLACE "^>=[ ]*" "" minimum "${wanted}")
  execute_process(COMMAND ${QUORVEL_NODE} --version OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  string(REGEX REPLACE "^v" "" found "${found}")
  if(failed OR NOT found MATCHES "^[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "Cannot tell the version of ${QUORVEL_NODE}: the API documentation "
                        "tools need Node.js ${minimum} or newer")
  endif()
  if(found VERSION_LESS minimum)
    message(FATAL_ERROR "Node.js ${found} found (${QUORVEL_NODE}); the API documentation tools "
                        "need ${minimum} or newer. Install a newer Node.js, or configure with "
                        "-DQUORVEL_API_DOCS=OFF")
  endif()
  message(STATUS "API documentation tools: Node.js ${found} (${minimum} or newer needed)")
endfunction()

# quorvel_npm_ci(source work stamp comment): installs into `work` the npm
# packages that source/package-lock.json pins (npm ci; install scripts are not
# run, so the lock file alone decides what lands), and touches `stamp` once
# they are there; reruns when package.json or the lock file changes.
function(quorvel_npm_ci source work stamp comment)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy ${source}/package.json ${source}/package-lock.json ${work}
    COMMAND ${QUORVEL_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${work}
    DEPENDS ${source}/package.json ${source}/package-lock.json
    COMMENT "${comment}"
    VERBATIM)
endfunction()

if(QUORVEL_API_DOCS)
  find_program(QUORVEL_NODE node)
  find_program(QUORVEL_NPM npm)
  if(NOT QUORVEL_NODE OR NOT QUORVEL_NPM)
    message(FATAL_ERROR "The API reference page needs Node.js and npm: run scripts/install-deps, "
                        "or configure with -DQUORVEL_API_DOCS=OFF")
  endif()
  quorvel_require_node_version()

  set(QUORVEL_API_DOCS_SOURCE ${CMAKE_SOURCE_DIR}/tools/api-docs)
  set(QUORVEL_API_DOCS_DIR ${CMAKE_BINARY_DIR}/api-docs)
  set(QUORVEL_API_TOOLS_DIR ${QUORVEL_API_DOCS_DIR}/tools)
  set(QUORVEL_API_REFERENCE ${QUORVEL_API_DOCS_DIR}/api-reference.html)
  set(QUORVEL_API_DESCRIPTION_JSON ${QUORVEL_API_DOCS_DIR}/openapi.json)
  file(MAKE_DIRECTORY ${QUORVEL_API_TOOLS_DIR})

  set(tools_stamp ${QUORVEL_API_TOOLS_DIR}/npm-ci.stamp)
  quorvel_npm_ci(${QUORVEL_API_DOCS_SOURCE} ${QUORVEL_API_TOOLS_DIR} ${tools_stamp}
                 "Installing the API documentation tools (npm ci)")

  # No usage reports, no update notices.
  set(QUORVEL_REDOCLY
      ${CMAKE_COMMAND} -E env REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
      ${QUORVEL_NODE} ${QUORVEL_API_TOOLS_DIR}/node_modules/@redocly/cli/bin/cli.js)
  set(description ${CMAKE_SOURCE_DIR}/docs/openapi.yaml)
  set(config ${QUORVEL_API_DOCS_SOURCE}/redocly.yaml)
  add_custom_command(
    OUTPUT ${QUORVEL_API_REFERENCE} ${QUORVEL_API_DESCRIPTION_JSON}
    COMMAND ${QUORVEL_REDOCLY} build-docs ${description} --config ${config}
            --disableGoogleFont --template ${QUORVEL_API_DOCS_SOURCE}/page.hbs
            --title "Quorvel bridge API reference"
            -o ${QUORVEL_API_REFERENCE}
    COMMAND ${QUORVEL_NODE} ${QUORVEL_API_DOCS_SOURCE}/inline-viewer.mjs --tools
            ${QUORVEL_API_TOOLS_DIR} --page ${QUORVEL_API_REFERENCE}
    COMMAND ${QUORVEL_REDOCLY} bundle ${description} --config ${config} --ext json
            -o ${QUORVEL_API_DESCRIPTION_JSON}
    DEPENDS ${tools_stamp} ${description} ${config} ${QUORVEL_API_DOCS_SOURCE}/page.hbs
            ${QUORVEL_API_DOCS_SOURCE}/inline-viewer.mjs
    COMMENT "Rendering the API reference page from docs/openapi.yaml"
    VERBATIM)
  add_custom_target(api-reference ALL DEPENDS ${QUORVEL_API_REFERENCE})
endif()
