# Read by ctest after the discovered tests: the longest ones (seconds on a two-core machine) start
# first, as ctest runs tests by descending COST, so that a fresh build's run does not end waiting
# on one of them that happened to start last. Only the order matters; a test this build does not
# have is passed over.
foreach(entry IN ITEMS
    "LineTest.KilledAtEachPointEveryIdentifierHasOneEntryOnTheLine=110"
    "CrashPointTest.EveryIdentifierAccountedForAfterAKillAtEachPoint=95"
    "WindowX11Test.KilledInAJobTheNextStartAccountsForTheIdentifier=57"
    "LineTest.ARestoredServerHandsOutNothingTwice=48"
    "OrderTest.TwoBenchesOnALineShareAnOrderAndNeverMakeMoreThanItWants=43"
    "IdentifierTest.ALockFileRemovedUnderARunningJobSettlesNothingOfIt=40"
    "OrderTest.AFoldersOrderCountsExactlyThroughRefusalsAndKills=36"
    "LineTest.AProxyThatDropsTheTrafficHangsNoBench=35"
    "WindowX11Test.BenchWindowRunsRoundsByKeys=34"
    "IdentifierTest.ARepeatOnlyWhenAskedForAndRecordedAsOne=29"
    "WebPageTest.ViewersSignInWithAPasswordAndSystemsWithAToken=28"
    "LineTest.ACopiedFolderNeverUsesTheSameBlock=26"
    "IdentifierTest.ACopiedFolderHandsOutNothingUntilToldItIsTheBench=25")
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 cost)
  set_tests_properties("${name}" PROPERTIES COST "${cost}")
endforeach()
