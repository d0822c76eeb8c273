# The store's Ed25519 public keys built into the launcher (lorv-manifest --keygen prints one):
# base64 of 32 bytes each, several separated by commas while a key is being replaced. Empty: the
# launcher checks no signature unless its settings name a key.
set(LORV_STORE_PUBLIC_KEY "" CACHE STRING
    "The store's Ed25519 public keys (base64, separated by commas) whose signature the manifest must carry")
if(NOT LORV_STORE_PUBLIC_KEY STREQUAL "")
    string(REPLACE "," ";" lorv_store_keys "${LORV_STORE_PUBLIC_KEY}")
    foreach(key IN LISTS lorv_store_keys)
        string(LENGTH "${key}" length)
        if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+=$")
            message(FATAL_ERROR "LORV_STORE_PUBLIC_KEY: \"${key}\" is not an Ed25519 public key in base64 "
                                "(44 characters, as lorv-manifest --keygen prints it)")
        endif()
    endforeach()
endif()
