/*
 * Construction adds a component to its owner's list and destruction removes it, so either may be
 * deleted first.
 */
#include "ui/base/component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) delete components_.back();
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Components start with an empty name, so without this check the first unnamed one would match.
  if (name.empty()) return nullptr;
  const auto found = std::find_if(components_.begin(), components_.end(),
                                  [&name](const TComponent* c) { return c->name_ == name; });
  return found == components_.end() ? nullptr : *found;
}
