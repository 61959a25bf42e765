/*
 * Builds the policy text, in which only script-src varies: 'self', the entry script's hash, then
 * the page's own hashes, separated by spaces.
 */
#include "shell/policy.hpp"

namespace vantorelle {

std::string content_security_policy(const Asset& page) {
    std::string script_src = "script-src 'self' ";
    script_src += entry_script_hash();
    for (std::string_view hash : page.script_hashes) {
        script_src += ' ';
        script_src += hash;
    }
    return "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; " + script_src +
           "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace vantorelle
