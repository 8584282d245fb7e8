#pragma once
// The name lookups of this test program pass through a seam of its own (getaddrinfo, defined in
// lookup_seam.cpp, comes before the C library's): every lookup is counted, and while the seam is
// held, a lookup of a name under "stall.test" waits until it is released, as a DNS server that
// does not answer would keep it. Other names go on to the C library.

namespace outboundtest::lookup {

// The lookups made so far, of any name.
int Calls();
// The lookups waiting in the seam now.
int Stalled();
// From now on, lookups under "stall.test" wait; each gives up by itself after `seconds`.
void Hold(int seconds);
// Ends the waiting lookups (as names that do not exist) and stops holding new ones.
void Release();
// Whether a waiting lookup gave up by itself since the last Hold: nobody released it in time.
bool GaveUp();

}  // namespace outboundtest::lookup
