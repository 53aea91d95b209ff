/*
 * Runs the attaches on background threads and lets the caller wait for, cut or take each by its
 * index. Each thread writes only its own slot of the result vectors, and the caller reads a slot
 * after that attach has ended. The mutex covers what Then and Interrupt share: the watched sockets
 * and the interrupted marks.
 */
#include "controller/attaches_in_background.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "controller/controller_conexao.h"
#include "model/firebird/fb_connection.h"
#include "model/firebird/fb_watchdog.h"

namespace replicador {

TAttachesInBackground::TAttachesInBackground(IModelFactoryPtr Factory,
                                             std::vector<TTipsConexao> Tips,
                                             std::function<void(IModelConexao&)> Then)
    : factory_(std::move(Factory)),
      tips_(std::move(Tips)),
      then_(std::move(Then)),
      entries_(tips_.size()),
      took_(tips_.size()),
      attached_(tips_.size()),
      asking_(tips_.size()),
      interrupted_(tips_.size()) {
  attaches_ = std::make_unique<TSideBySideInBackground>(
      tips_.size(), kAttachesAtOnce, [this](size_t i, TSideBySideInBackground& attaches) {
        const Clock::time_point start = Clock::now();
        try {
          entries_[i] = factory_->NewConexao(tips_[i]);
        } catch (const std::exception&) {
          // Left empty: reported by Take.
        }
        // Measured before Then runs, since ThenGrace is derived from the attach alone.
        took_[i] = Clock::now() - start;
        attached_[i] = entries_[i] && entries_[i]->ConnectionStatus();
        ++ended_;
        // The results are stored before the end is announced, because a waiting caller may read
        // them from here on, while Then is still to run.
        attaches.Ended(i);
        if (!then_ || !attached_[i]) return;
        {
          std::lock_guard lock(asking_mutex_);
          // Checking the mark and publishing the socket under one lock leaves no gap: Interrupt
          // either comes first and Then does not start, or it finds a socket to cut.
          if (interrupted_[i]) return;
          asking_[i] = entries_[i]->Conexao().watch();
        }
        then_(*entries_[i]);
        std::lock_guard lock(asking_mutex_);
        // Once Then is over, a late Interrupt finds nothing to cut and the entry stays connected.
        asking_[i].reset();
      });
}

TAttachesInBackground::~TAttachesInBackground() = default;

void TAttachesInBackground::Wait(size_t Index) { attaches_->Wait(Index); }

bool TAttachesInBackground::WaitWhileOthersEnd(size_t Index, Clock::duration OwnPatience) {
  const TSideBySideInBackground::Patience grace =
      TSideBySideInBackground::OthersPace(start_, ended_);
  if (!attaches_->WaitWhileOthersEnd(Index, [&](Clock::time_point LastEnded) {
        // The patience counts from the start but the result counts from the last end: with 12 s of
        // patience and a last end at 5 s, 7 s remain, unless the pace of the others allows more.
        return std::max(grace(LastEnded), start_ + OwnPatience - LastEnded);
      }))
    return false;
  // Then's question, over the link that has just answered the attach: a link that froze right
  // after it holds the others no longer than a late attach would.
  return attaches_->WaitUntil(Index, Clock::now() + ThenGrace(took_[Index]));
}

TAttachesInBackground::Clock::duration TAttachesInBackground::ThenGrace(Clock::duration Took) {
  // An attach of 3 s gives its Then 6 s, unless kShortestGrace is longer.
  return std::max<Clock::duration>(TSideBySideInBackground::kShortestGrace, 2 * Took);
}

void TAttachesInBackground::Interrupt(size_t Index) {
  std::lock_guard lock(asking_mutex_);
  interrupted_.at(Index) = true;
  if (asking_[Index]) FbWatchdog::Get().Cut(asking_[Index]);
}

IModelConexaoPtr TAttachesInBackground::Take(size_t Index) { return std::move(entries_.at(Index)); }

}  // namespace replicador
