/* Links against the installed C library and makes calls that need no server. */
#include <lumoreco.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    lumoreco_statistics stats;
    if (lumoreco_set_server("http://127.0.0.1:9/", "a", "b", "c") != LUMORECO_OK) return 1;
    if (lumoreco_get_statistics(&stats, sizeof stats) != LUMORECO_OK) return 1;
    printf("lumoreco %s, request_sent=%d\n", lumoreco_version(), stats.request_sent);
    return strlen(lumoreco_version()) > 0 ? 0 : 1;
}
