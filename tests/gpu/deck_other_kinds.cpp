// These tests open movies only; the picture and live sides of a deck are built with the pictures
// and live frames and are left out here.
#include "video/deck.h"

bool Deck::open_picture(Gpu&, const std::wstring&, std::string& error) {
  error = "pictures are not part of this test";
  return false;
}
bool Deck::open_ndi(Gpu&, const std::wstring&, std::string& error) {
  error = "live sources are not part of this test";
  return false;
}
bool Deck::update_live(Gpu&, DeckStats&) { return true; }
void Deck::stamp_live_reader() {}
