/*
 * Exposes the nest engines through a C interface over one shared key, algorithm byte and string
 * engine. File calls copy the key and algorithm under the mutex and then work outside it. String
 * calls hold the mutex for the whole call. Every entry point first clears the calling thread's
 * lastError, then turns any exception into a message there and returns 0 or an empty text.
 */
#include "nest.h"

#include "file_crypt.h"
#include "nest_util.h"
#include "pwd_gen.h"
#include "string_crypt.h"

#include <mutex>
#include <string>

namespace {

// One copy per loaded library, shared by every caller. The mutex only keeps each call
// consistent; callers still lock around set-key + call + copy.
struct LibraryState {
    std::mutex mutex;
    std::string key;
    // Only the low byte of NE_SetAlgorithm's argument lands here; whether it names a known cipher
    // is checked only when an engine is built.
    std::uint8_t algorithm = NE_BLOWFISH;
    nest::TStringCrypt stringEngine;

    LibraryState() = default;
    ~LibraryState() { nest::Wipe(key); }
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

// Per thread, so NE_LastError reports the calling thread's own last call, and its pointer stays
// valid until that thread's next entry point.
thread_local std::string lastError;
thread_local std::string generatedPassword;

std::string Text(const char* text) {
    // A null pointer from C becomes an empty string, since constructing std::string from null is
    // undefined.
    return text ? std::string(text) : std::string();
}

void Fail(const char* what) noexcept {
    try {
        // Assigning can throw on allocation; the catch leaves an empty message so the noexcept
        // promise holds.
        lastError = what;
    } catch (...) {
        lastError.clear();
    }
}

template <typename Call> int32_t RunFile(Call call) noexcept {
    lastError.clear();
    try {
        std::string key;
        std::uint8_t algorithm = 0;
        {
            LibraryState& state = State();
            std::lock_guard lock(state.mutex);
            key = state.key;
            algorithm = state.algorithm;
        }
        // The lock is already released, so a long file operation does not block other callers, and
        // later key changes cannot reach this engine.
        nest::TFileCryptEngine engine(algorithm, key);
        nest::Wipe(key);
        call(engine);
        return 1;
    } catch (const std::exception& error) {
        Fail(error.what());
    } catch (...) {
        Fail("unexpected failure");
    }
    return 0;
}

template <typename Call> const char* RunString(Call call) noexcept {
    lastError.clear();
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    try {
        // The lock covers the call and the return, but the pointer aims into the shared result,
        // which the next string call from any thread overwrites.
        return call(state).c_str();
    } catch (const std::exception& error) {
        Fail(error.what());
    } catch (...) {
        Fail("unexpected failure");
    }
    // On failure the caller still gets a valid pointer, to the emptied result.
    state.stringEngine.ClearResult();
    return state.stringEngine.Result().c_str();
}

} // namespace

extern "C" {

void NE_SetKey(const char* key) {
    lastError.clear();
    try {
        LibraryState& state = State();
        std::lock_guard lock(state.mutex);
        nest::Wipe(state.key);
        state.key = Text(key);
    } catch (const std::exception& error) {
        Fail(error.what());
    } catch (...) {
        Fail("unexpected failure");
    }
}

void NE_SetAlgorithm(int32_t algorithm) {
    lastError.clear();
    try {
        LibraryState& state = State();
        std::lock_guard lock(state.mutex);
        // For example, 257 is stored as 1.
        state.algorithm = static_cast<std::uint8_t>(algorithm & 0xFF);
    } catch (...) {
        Fail("unexpected failure");
    }
}

int32_t NE_Encrypt(const char* source, const char* destination) {
    return RunFile([&](nest::TFileCryptEngine& engine) { engine.Encrypt(Text(source), Text(destination)); });
}

int32_t NE_Decrypt(const char* source, const char* destination) {
    return RunFile([&](nest::TFileCryptEngine& engine) { engine.Decrypt(Text(source), Text(destination)); });
}

const char* NE_EncryptString(const char* text) {
    return RunString([&](LibraryState& state) -> const std::string& {
        return state.stringEngine.Encrypt(state.algorithm, state.key, text ? text : "");
    });
}

const char* NE_DecryptString(const char* text) {
    return RunString([&](LibraryState& state) -> const std::string& {
        return state.stringEngine.Decrypt(state.algorithm, state.key, text ? text : "");
    });
}

const char* NE_GeneratePwd(int32_t length, int32_t with_digit, int32_t mixed_case) {
    lastError.clear();
    try {
        nest::TBKPwdGen generator;
        // Special characters are never requested; a length outside 3 to 15 throws, giving the
        // caller an empty string plus the message.
        generatedPassword = generator.Generate(length, with_digit != 0, false, mixed_case != 0);
    } catch (const std::exception& error) {
        Fail(error.what());
        generatedPassword.clear();
    } catch (...) {
        Fail("unexpected failure");
        generatedPassword.clear();
    }
    return generatedPassword.c_str();
}

const char* NE_LastError(void) {
    return lastError.c_str();
}

} // extern "C"
