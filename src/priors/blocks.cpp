// SPDX-License-Identifier: GPL-2.0-or-later
// The terms' blocks of the optimisation vector, walked in term order.
//
// The vector holds one block per random-effects term whose form and length
// follow the type of the term's covariance prior (q = the order of the
// term's ST matrix):
//   none, direct, spectral   q(q+1)/2 entries
//   correlation              q(q+3)/2 entries
// and, for generalised and nonlinear models, the fixed effects after the
// last block. The convergence vector holds q(q+1)/2 entries per term.
#include <voru/priors.h>
#include <voru/model.h>

int getNumCovarianceParametersForPrior(int type, int q) {
    switch (type) {
    case PRIOR_TYPE_NONE:
    case PRIOR_TYPE_DIRECT:
    case PRIOR_TYPE_SPECTRAL:
        return q * (q + 1) / 2;
    case PRIOR_TYPE_CORRELATION:
        return q * (q + 3) / 2;
    default:
        return 0;
    }
}

void beginTermBlocks(SEXP model, TermBlock* block) {
    block->numTerms = DIMS_SLOT(model)[nt_POS];
    block->stList = R_do_slot(model, zev4_STSym);
    block->term = -1;
    block->offset = block->length = 0;
    block->packedOffset = block->packedLength = 0;
}

int nextTermBlock(SEXP model, TermBlock* block) {
    block->offset += block->length;
    block->packedOffset += block->packedLength;
    block->length = block->packedLength = 0;
    if (++block->term >= block->numTerms)
        return 0;
    SEXP st = VECTOR_ELT(block->stList, block->term);
    block->q = Rf_nrows(st);
    block->st = REAL(st);
    block->prior = getCovariancePrior(model, block->term);
    block->type = getPriorType(block->prior);
    block->length = getNumCovarianceParametersForPrior(block->type, block->q);
    block->packedLength = block->q * (block->q + 1) / 2;
    return 1;
}
