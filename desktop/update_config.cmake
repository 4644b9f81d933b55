# Checks the updater's build-time values, so that a release cannot be built with an address,
# key or domain that the updater would refuse or misuse at run time, and gives the endpoint's
# host name (which the updater's messages name) in OUT_HOST.
function(ashvelins_check_update_config endpoint public_key website out_host)
  if(NOT endpoint MATCHES
     "^https://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?)(:[0-9]+)?(/[A-Za-z0-9._~-]+)*/latest\\.json$")
    message(FATAL_ERROR "ASHVELINS_UPDATE_ENDPOINT \"${endpoint}\" is not an https:// address "
                        "ending in /latest.json")
  endif()
  set(host "${CMAKE_MATCH_1}")
  # The key file's comment line starts "untrusted comment:" (the first 24 characters), and
  # its two lines of 113 bytes in all make 152 characters with one "=" of padding.
  string(LENGTH "${public_key}" key_length)
  if(NOT key_length EQUAL 152 OR NOT public_key MATCHES "^dW50cnVzdGVkIGNvbW1lbnQ6[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "ASHVELINS_UPDATE_PUBLIC_KEY is not the base64 text (152 characters) of "
                        "a minisign public-key file")
  endif()
  if(NOT website MATCHES "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$")
    message(FATAL_ERROR "ASHVELINS_WEBSITE_DOMAIN \"${website}\" is not a domain name")
  endif()
  set(${out_host} "${host}" PARENT_SCOPE)
endfunction()
