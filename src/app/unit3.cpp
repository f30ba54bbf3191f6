/*
 * Keeps the information text in the memo alone: ShowInformation replaces it there, and the copy
 * handler reads it back from there.
 */
#include "app/unit3.h"

TForm3::TForm3(TComponent* owner) : TForm(owner) {
  // Must come first: Memo1 is null until this binds it, and the naming below dereferences it.
  LoadDescription("unit3.form", Published()
                                    .Field("Memo1", Memo1)
                                    .Field("Copy1", Copy1)
                                    .Event("Copy1Click", this, &TForm3::Copy1Click));
  SetAccessibleName("Picture information");
  SetAccessibleDescription("What the file of the picture shown says of it");
  Memo1->SetAccessibleName("Picture information");
}

void TForm3::Copy1Click(TComponent*) { Memo1->CopyToClipboard(); }

void TForm3::ShowInformation(const std::string& text) { Memo1->SetText(text); }
