#include "controller/attaches_in_background.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "controller/controller_conexao.h"

namespace replicador {

TAttachesInBackground::TAttachesInBackground(IModelFactoryPtr Factory,
                                             std::vector<TTipsConexao> Tips,
                                             std::function<void(IModelConexao&)> Then)
    : factory_(std::move(Factory)),
      tips_(std::move(Tips)),
      then_(std::move(Then)),
      entries_(tips_.size()),
      took_(tips_.size()) {
  attaches_ = std::make_unique<TSideBySideInBackground>(
      tips_.size(), kAttachesAtOnce, [this](size_t i, TSideBySideInBackground& attaches) {
        const Clock::time_point start = Clock::now();
        try {
          entries_[i] = factory_->NewConexao(tips_[i]);
        } catch (const std::exception&) {
          // Left empty: reported by Take.
        }
        took_[i] = Clock::now() - start;
        ++ended_;
        attaches.Ended(i);
        if (then_ && entries_[i] && entries_[i]->ConnectionStatus()) then_(*entries_[i]);
      });
}

TAttachesInBackground::~TAttachesInBackground() = default;

void TAttachesInBackground::Wait(size_t Index) { attaches_->Wait(Index); }

bool TAttachesInBackground::WaitWhileOthersEnd(size_t Index, Clock::duration OwnPatience) {
  const TSideBySideInBackground::Patience grace =
      TSideBySideInBackground::OthersPace(start_, ended_);
  if (!attaches_->WaitWhileOthersEnd(Index, [&](Clock::time_point LastEnded) {
        return std::max(grace(LastEnded), start_ + OwnPatience - LastEnded);
      }))
    return false;
  // Then's question, over the link that has just answered the attach: bounded by the response
  // time-out.
  attaches_->Wait(Index);
  return true;
}

IModelConexaoPtr TAttachesInBackground::Take(size_t Index) { return std::move(entries_.at(Index)); }

}  // namespace replicador
